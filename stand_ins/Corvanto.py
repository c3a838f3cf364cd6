"""Stand-in for the host's Corvanto module.

It answers the strategy's questions about casinos and tables from small
built-in tables, so that the modules can run without the host application.
"""

# Base units the host offers, by (casino, table, currency).
BASE_UNITS = {
    ("Stake", "Lightning Roulette", "USD"): [0.1, 0.2, 0.5, 1, 2, 5],
    ("Stake", "Lightning Roulette", "EUR"): [0.1, 0.2, 0.5, 1, 2],
    ("Stake_us", "Auto Roulette", "SC"): [0.1, 0.25, 0.5, 1],
    ("Evolution", "Immersive Roulette", "USD"): [0.5, 1, 2.5, 5, 10, 25],
}
DEFAULT_BASE_UNITS = [0.1, 0.5, 1, 5]


def get_base_units(casino, table, currency):
    return list(BASE_UNITS.get((casino, table, currency), DEFAULT_BASE_UNITS))
