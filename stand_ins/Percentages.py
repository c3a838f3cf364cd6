"""Stand-in for the host's Percentages module: simulated spins."""

import random


def spin_wheel():
    """One spin of a fair single-zero wheel, from the shared generator."""
    return random.randint(0, 36)
