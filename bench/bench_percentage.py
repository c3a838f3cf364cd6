"""Velmora_Percentage side by side with a plain Python rendering and with the floors of its host calls.

Every way through an estimate starts from the same seed and makes the same
host calls; the rounds interleave them, so that all see the same machine.
Each target compares two ways that run one right after the other in every
round, the first of them in turn; the median of these paired ratios decides,
since a busy machine slows both of a pair alike, where the fastest rounds of
each way, taken apart, may come from different moments. The lines give the
ratio of the fastest rounds and of the median rounds, then the target and
its verdict on the paired median. The plain Python rendering, which has no
target, runs in the first few rounds only.

  module         the module as built, drawing from the stock generator in place
  module, call   the module with random.sample replaced by an equivalent
                 Python wrapper, so that every draw calls it
  python         the plain Python rendering (tests/reference)
  floor A        the calls that "module, call" must make, replayed from C:
                 spin_wheel() and random.sample(candidates, 3) with the
                 candidate list built afresh, each looked up at use
  floor B        the calls that "module" must make, replayed from C:
                 spin_wheel() and the generator's getrandbits(k)
  floor B, waiting  the same calls as floor B, each chosen only once the
                 call before has returned, as the module chooses them
                 (no target: it shows what that wait costs)
  baseline       with --baseline DIR: an earlier build of the module, from DIR

Where valgrind is present, each setting also gives module / floor B in
instructions: one estimate of each in a process of its own under callgrind,
counting only inside the entry point and the replay (PYTHONHASHSEED=0, the
same seed). A count does not depend on how busy the machine is, so it
decides where a timed margin is thin. --instructions-only skips the timed
rounds.

Run: cmake --preset default && cmake --build --preset bench
(-DVELMORA_BENCH_BASELINE=DIR at configure adds the baseline).
"""

import argparse
import contextlib
import gc
import glob
import importlib.util
import io
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import Percentages
import Velmora
import velmora_reference

SETTINGS = [(1, 100, 20, 50), (0.1, 100, 20, 50), (0.5, 250.0, 100, 200)]
# The settings at which the baseline must be beaten threefold.
SPEED_UP_SETTINGS = [(1, 100, 20, 50), (0.1, 100, 20, 50)]
# module / floor B in instructions, timed (paired median), and module, call /
# floor A, timed (paired median).
INSTRUCTION_TARGET = 1.00
FLOOR_B_TARGET = 1.03
FLOOR_A_TARGET = 1.03
SPIN_RECORD = b"\xff" * 8
SEED = 1234


def load_baseline(folder):
    """An earlier build of Velmora from `folder`, loaded beside the current one."""
    paths = glob.glob(os.path.join(folder, "Velmora.*.so"))
    if len(paths) != 1:
        sys.exit(f"--baseline: expected one Velmora extension in {folder}, found {paths}")
    current = sys.modules.pop("Velmora")
    try:
        spec = importlib.util.spec_from_file_location("Velmora", paths[0])
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
    finally:
        sys.modules["Velmora"] = current
    if module is current:
        sys.exit("--baseline: the runtime handed back the current module")
    return module


@contextlib.contextmanager
def sample_wrapped():
    """random.sample replaced by a plain Python function that calls it."""
    real_sample = random.sample

    def sample(population, k):
        return real_sample(population, k)

    random.sample = sample
    try:
        yield
    finally:
        random.sample = real_sample


def record_calls(settings):
    """The host calls of one estimate from SEED: for floor A, 8 bytes per call
    (a spin, or the covered pockets of a draw); for floor B, a byte per call
    (0 for a spin, k for getrandbits(k) within a draw)."""
    draws, bits = bytearray(), bytearray()
    real_spin, real_sample = Percentages.spin_wheel, random.sample
    generator = real_sample.__self__
    real_getrandbits = generator.getrandbits
    in_draw = False

    def spin():
        draws.extend(SPIN_RECORD)
        bits.append(0)
        return real_spin()

    def sample(population, k):
        nonlocal in_draw
        covered = sum(1 << pocket for pocket in range(37) if pocket not in population)
        draws.extend(covered.to_bytes(8, "little"))
        in_draw = True
        try:
            return real_sample(population, k)
        finally:
            in_draw = False

    def getrandbits(k):
        if in_draw:
            bits.append(k)
        return real_getrandbits(k)

    Percentages.spin_wheel, random.sample, generator.getrandbits = spin, sample, getrandbits
    try:
        random.seed(SEED)
        with contextlib.redirect_stdout(io.StringIO()):
            Velmora.Velmora_Percentage(*settings)
    finally:
        Percentages.spin_wheel, random.sample = real_spin, real_sample
        del generator.getrandbits
    return bytes(draws), bytes(bits)


# One estimate, or the replay of its floor B calls, in a child process
# under callgrind. The count covers only the calls inside the C function
# named to --toggle-collect.
COUNTED_MODULE = """
import contextlib, io, random, sys
import Velmora
random.seed({seed})
with contextlib.redirect_stdout(io.StringIO()):
    Velmora.Velmora_Percentage(*{settings!r})
"""
COUNTED_FLOOR_B = """
import random, sys
sys.path.insert(0, {floors!r})
import Percentages, floor_replay
with open({bits_file!r}, "rb") as calls:
    bits = calls.read()
random.seed({seed})
floor_replay.replay_bits(Percentages, random.sample.__self__, bits)
"""


def counted_instructions(code, function, folder):
    """Instructions executed inside `function` while `code` runs under callgrind."""
    output = os.path.join(folder, f"callgrind.{function}.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--collect-atstart=no", f"--toggle-collect=*{function}*",
                    f"--callgrind-out-file={output}", sys.executable, "-c", code],
                   check=True, capture_output=True, env=dict(os.environ, PYTHONHASHSEED="0"))
    with open(output) as counts:
        for line in counts:
            if line.startswith("totals:") or line.startswith("summary:"):
                return int(line.split()[1])
    raise RuntimeError(f"no totals in {output}")


def instruction_ratio(settings, bits, floors):
    """module / floor B in instructions, or None without valgrind."""
    if shutil.which("valgrind") is None:
        return None
    with tempfile.TemporaryDirectory() as folder:
        bits_file = os.path.join(folder, "bits")
        with open(bits_file, "wb") as calls:
            calls.write(bits)
        module = counted_instructions(COUNTED_MODULE.format(seed=SEED, settings=settings),
                                      "Velmora_Percentage", folder)
        floor = counted_instructions(COUNTED_FLOOR_B.format(seed=SEED, floors=floors, bits_file=bits_file),
                                     "replay_bits", folder)
    return module, floor


def timed(work):
    random.seed(SEED)
    gc.collect()
    started = time.perf_counter()
    result = work()
    return time.perf_counter() - started, result


def measure(settings, draws, bits, rounds, python_rounds, floor_replay, baseline):
    generator = random.sample.__self__

    def module():
        return Velmora.Velmora_Percentage(*settings)

    def module_call():
        with sample_wrapped():
            return Velmora.Velmora_Percentage(*settings)

    def python():
        return velmora_reference.Velmora_Percentage(*settings)

    def floor_a():
        with sample_wrapped():
            floor_replay.replay_draws(Percentages, random, draws)

    def floor_b():
        floor_replay.replay_bits(Percentages, generator, bits)

    def floor_b_waiting():
        floor_replay.replay_bits_waiting(Percentages, generator, bits)

    variants = {"module": module, "module, call": module_call, "python": python,
                "floor A": floor_a, "floor B": floor_b, "floor B, waiting": floor_b_waiting}
    if baseline is not None:
        variants["baseline"] = lambda: baseline.Velmora_Percentage(*settings)
    times = {name: [] for name in variants}
    figures = {}
    # The pairs of a target run back to back; the groups take turns to run
    # first, and every other round runs each group backwards. floor B,
    # waiting runs right after the pair of module and floor B, which stay
    # next to each other either way.
    groups = [["module", "floor B", "floor B, waiting"], ["module, call", "floor A"], ["python"]]
    if baseline is not None:
        groups.append(["baseline"])
    with contextlib.redirect_stdout(io.StringIO()):
        for round_ in range(rounds):
            shift = round_ % len(groups)
            order = [name for group in groups[shift:] + groups[:shift]
                     for name in (group if round_ % 2 == 0 else group[::-1])]
            for name in order:
                if name == "python" and round_ >= python_rounds:
                    continue
                elapsed, figure = timed(variants[name])
                times[name].append(elapsed)
                if figure is not None:
                    figures.setdefault(name, set()).add(figure)
    return times, figures


def verdict(value, target, at_most):
    met = value <= target if at_most else value >= target
    return "met" if met else "MISSED"


def report_times(settings, times, figures, baseline):
    """Prints the timed rounds of one setting and their ratios; the targets missed."""
    missed = []
    # The spread: the rounds' interquartile range, of the median.
    print(f"  {'':<18}{'min ms':>10}{'median ms':>11}{'spread':>9}")
    best = {name: min(values) for name, values in times.items()}
    middle = {name: statistics.median(values) for name, values in times.items()}
    for name, values in times.items():
        quartiles = statistics.quantiles(values, n=4) if len(values) > 1 else [values[0]] * 3
        spread = (quartiles[2] - quartiles[0]) / middle[name]
        print(f"  {name:<18}{best[name] * 1e3:>10.1f}{middle[name] * 1e3:>11.1f}{spread:>9.1%}")
    if len({figure for values in figures.values() for figure in values}) != 1:
        print(f"  FIGURES DIFFER: {figures}")
        missed.append(f"{settings}: figures differ")

    checks = [("module / floor B", "module", "floor B", FLOOR_B_TARGET, True),
              ("module, call / floor A", "module, call", "floor A", FLOOR_A_TARGET, True),
              ("python / module", "python", "module", None, False),
              ("floor B, waiting / B", "floor B, waiting", "floor B", None, True),
              ("module / floor B, waiting", "module", "floor B, waiting", None, True)]
    if baseline is not None:
        checks.append(("baseline / module", "baseline", "module",
                       3.0 if settings in SPEED_UP_SETTINGS else None, False))
    print(f"  {'ratio (min, median)':<26}{'min':>7}{'median':>8}   target: verdict (paired median, spread)")
    for label, top, bottom, target, at_most in checks:
        by_min, by_median = best[top] / best[bottom], middle[top] / middle[bottom]
        line = f"  {label:<26}{by_min:>7.3f}{by_median:>8.3f}"
        paired = [a / b for a, b in zip(times[top], times[bottom])]
        by_pair = statistics.median(paired)
        quartiles = statistics.quantiles(paired, n=4) if len(paired) > 1 else [paired[0]] * 3
        if target is None:
            line += f"   no target ({by_pair:.3f}, {quartiles[2] - quartiles[0]:.3f})"
        else:
            result = verdict(by_pair, target, at_most)
            line += (f"   {'<=' if at_most else '>='} {target:.2f}: {result}"
                     f" ({by_pair:.3f}, {quartiles[2] - quartiles[0]:.3f})")
            if result == "MISSED":
                missed.append(f"{settings}: {label} = {by_pair:.3f} (paired median), "
                              f"target {'<=' if at_most else '>='} {target}")
        print(line)
    return missed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=60)
    parser.add_argument("--python-rounds", type=int, default=3, help="rounds that run the plain Python rendering")
    parser.add_argument("--floors", required=True, help="folder of the floor_replay extension")
    parser.add_argument("--baseline", help="folder of an earlier Velmora build to compare with")
    parser.add_argument("--instructions-only", action="store_true", help="count instructions, time no rounds")
    options = parser.parse_args()
    sys.path.insert(0, options.floors)
    import floor_replay

    baseline = load_baseline(options.baseline) if options.baseline else None
    missed = []
    for settings in SETTINGS:
        draws, bits = record_calls(settings)
        spins = bits.count(0)
        print(f"\n{settings}: {spins} spins, {len(draws) // 8 - spins} draws, {len(bits) - spins} getrandbits() "
              f"in draws, {0 if options.instructions_only else options.rounds} rounds")
        if not options.instructions_only:
            times, figures = measure(settings, draws, bits, options.rounds, options.python_rounds, floor_replay,
                                     baseline)
            missed += report_times(settings, times, figures, baseline)
        counts = instruction_ratio(settings, bits, options.floors)
        if counts is None:
            print("  no valgrind: instructions not counted")
            continue
        ratio = counts[0] / counts[1]
        result = verdict(ratio, INSTRUCTION_TARGET, True)
        print(f"  module / floor B (instructions)  {ratio:.3f}   <= {INSTRUCTION_TARGET:.2f}: {result}"
              f" ({counts[0] / 1e6:.1f} / {counts[1] / 1e6:.1f} million)")
        if result == "MISSED":
            missed.append(f"{settings}: module / floor B (instructions) = {ratio:.3f}, "
                          f"target <= {INSTRUCTION_TARGET}")
    if baseline is None:
        print("\nno --baseline: the threefold speed-up over an earlier build was not measured")
    print("\n" + ("every target met" if not missed else "TARGETS MISSED:\n  " + "\n  ".join(missed)))


if __name__ == "__main__":
    main()
