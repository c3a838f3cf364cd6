"""The draw of added pockets: made in place for the stock generator, random.sample(candidates, 3) otherwise.

Whichever way a draw goes, an estimate and a base-unit search must give the
plain rendering's figure and leave every generator in the plain rendering's
state, seed for seed.
"""

import builtins
import collections.abc
import contextlib
import functools
import json
import os
import random
import sys
import textwrap
import unittest
import unittest.mock

import Corvanto
import Percentages
import Velmora
import velmora_reference

from support import MODULE_DIR, STAND_INS, captured_stdout, run_python, seeded_runs

# (settings, seed): integer and real amounts, games of a few spins and of
# many, and so draws from 34, 31, 28 and 25 candidates.
ESTIMATES = [((1, 30, 6, 12), 0), ((0.1, 10.0, 2, 4), 7), ((2, 40.0, 8, 30), 20261223), ((1, 30, 6, 12), 99),
             ((0.25, 10, 3, 9.5), 5)]
SEARCHES = [((1, 30, 6, 12), 3), ((0.5, 25, 10, 20.5), 8)]
STOCK_RANDBELOW = random.Random._randbelow
STOCK_GETRANDBITS = random.Random.getrandbits
BUILTIN_LEN = len


def mirrored_randbelow(generator, n):
    """Draws other indices than the stock _randbelow, from the same bits."""
    return n - 1 - STOCK_RANDBELOW(generator, n)


class Mirrored(random.Random):
    _randbelow = mirrored_randbelow


def mirrored_code(self, n):
    """_randbelow_with_getrandbits's steps, giving n - 1 - r for its r."""
    getrandbits = self.getrandbits
    k = n.bit_length()
    r = getrandbits(k)
    while r >= n:
        r = getrandbits(k)
    return n - 1 - r


def short_len(sized):
    """len(), one short for the long lists that the draws sample from."""
    size = BUILTIN_LEN(sized)
    return size - 1 if type(sized) is list and size > 21 else size


class NeighbourShy(set):
    """A set whose members also keep their upper neighbours out."""

    def __contains__(self, item):
        return set.__contains__(self, item) or (type(item) is int and set.__contains__(self, item - 1))


@contextlib.contextmanager
def starts_of_sample():
    """Counts the starts of Random.sample's code with sys.monitoring."""
    monitoring = sys.monitoring
    tool = next(tool for tool in range(6) if monitoring.get_tool(tool) is None)
    code = random.Random.sample.__code__
    starts = []
    monitoring.use_tool_id(tool, "starts of Random.sample")
    monitoring.register_callback(tool, monitoring.events.PY_START, lambda code, offset: starts.append(offset))
    monitoring.set_local_events(tool, code, monitoring.events.PY_START)
    try:
        yield starts
    finally:
        monitoring.set_local_events(tool, code, monitoring.events.NO_EVENTS)
        monitoring.register_callback(tool, monitoring.events.PY_START, None)
        monitoring.free_tool_id(tool)


def estimate_outcome(rendering, settings=(1, 30, 6, 12)):
    """The figure of an estimate, or the error it raised."""
    try:
        with captured_stdout():
            return "figure", rendering.Velmora_Percentage(*settings)
    except Exception as error:
        return "raised", type(error), str(error)


class SameAsThePlainRendering(unittest.TestCase):
    def compare(self, generators=(), observe=lambda: None):
        """Runs the estimates and the searches with the module and with the
        plain rendering from the same seed: the results, the states of the
        shared generator and of `generators`, and what `observe()` reports
        after each run must agree."""
        for run, cases in ((self.estimate, ESTIMATES), (self.search, SEARCHES)):
            for settings, seed in cases:
                with self.subTest(run.__name__, settings=settings, seed=seed):
                    def observed_run(rendering, run=run, settings=settings):
                        with captured_stdout():
                            result = run(rendering, settings)
                        return result, observe()

                    outcomes = seeded_runs(seed, *(functools.partial(observed_run, rendering)
                                                   for rendering in (Velmora, velmora_reference)),
                                           generators=(random, *generators))
                    self.assertEqual(outcomes[0], outcomes[1])

    @staticmethod
    def estimate(rendering, settings):
        return rendering.Velmora_Percentage(*settings)

    @staticmethod
    def search(rendering, settings):
        base_unit, initial_balance, goal, max_loss = settings
        with unittest.mock.patch.object(Corvanto, "get_base_units",
                                        lambda *args: [base_unit, 2 * base_unit, initial_balance + 1]):
            return rendering.Velmora_Optimal_Base_Unit("Stake", "Lightning Roulette", "USD", initial_balance, goal,
                                                       max_loss)

    def test_stock_generator(self):
        self.compare()

    def test_wrapped_sample_is_called_for_every_draw(self):
        calls = []
        stock_sample = random.sample

        def sample(population, k):
            calls.append(len(population))
            return stock_sample(population, k)

        def calls_since_last_run():
            made = list(calls)
            calls.clear()
            return made

        with unittest.mock.patch.object(random, "sample", sample):
            self.compare(observe=calls_since_last_run)

    def test_sample_of_a_subclass_that_overrides_randbelow(self):
        generator = Mirrored()
        with unittest.mock.patch.object(random, "sample", generator.sample):
            self.compare([generator])


def pooled_sample(self, population, k, *, counts=None):
    """Draws its indices from a shrinking pool: other pockets than the stock sample's."""
    pool = list(population)
    return [pool.pop(self._randbelow(len(pool))) for _ in range(k)]


@contextlib.contextmanager
def replaced(function, attribute, value):
    """`function.attribute` (__code__, __defaults__ or __kwdefaults__) set to `value` for a while."""
    stock = getattr(function, attribute)
    setattr(function, attribute, value)
    try:
        yield
    finally:
        setattr(function, attribute, stock)


@contextlib.contextmanager
def own_entry(name, value):
    """An entry of the shared generator's own dict, written into the dict itself."""
    attributes = vars(random.sample.__self__)
    attributes[name] = value
    try:
        yield
    finally:
        del attributes[name]


@contextlib.contextmanager
def randbelow_code_replaced():
    function = random.Random._randbelow_with_getrandbits
    stock = function.__code__
    function.__code__ = mirrored_code.__code__
    try:
        yield
    finally:
        function.__code__ = stock


class ChangesBetweenDraws(unittest.TestCase):
    """A change the host makes to the shared generator, even between two
    draws of one estimate, decides the very next draw."""

    @staticmethod
    def on_the_class():
        return unittest.mock.patch.object(random.Random, "_randbelow", mirrored_randbelow)

    @staticmethod
    def randbelow_on_the_instance():
        generator = random.sample.__self__
        return unittest.mock.patch.object(generator, "_randbelow", lambda n: mirrored_randbelow(generator, n),
                                          create=True)

    @staticmethod
    def getrandbits_on_the_instance():
        generator = random.sample.__self__
        stock = generator.getrandbits
        return unittest.mock.patch.object(generator, "getrandbits", lambda k: stock(k) ^ ((1 << k) - 1),
                                          create=True)

    @staticmethod
    @contextlib.contextmanager
    def instance_dict_replaced():
        generator = random.sample.__self__
        stock = generator.__dict__
        generator.__dict__ = dict(stock, _randbelow=lambda n: mirrored_randbelow(generator, n))
        try:
            yield
        finally:
            generator.__dict__ = stock

    @staticmethod
    def sample_rebound_to_another_generator():
        return unittest.mock.patch.object(random, "sample", random.Random(5).sample)

    @staticmethod
    def sample_rebound_to_a_wrapper():
        stock = random.sample
        return unittest.mock.patch.object(random, "sample", lambda population, k: stock(population[::-1], k))

    # Changes that the draw would not see if it kept the look it made
    # before: the two functions' code, defaults and keyword defaults, and
    # the generator's own dict written into directly. Some leave the figure
    # as it is; what each must change is that sample's code runs again.
    FUNCTION_CHANGES = [
        ("code of sample", lambda: replaced(random.Random.sample, "__code__", pooled_sample.__code__)),
        ("positional defaults of sample", lambda: replaced(random.Random.sample, "__defaults__", (3,))),
        ("keyword defaults of sample",
         lambda: replaced(random.Random.sample, "__kwdefaults__", {"counts": None, "weights": None})),
        ("code of _randbelow_with_getrandbits", randbelow_code_replaced),
        ("positional defaults of _randbelow_with_getrandbits",
         lambda: replaced(random.Random._randbelow_with_getrandbits, "__defaults__", (37,))),
        ("keyword defaults of _randbelow_with_getrandbits",
         lambda: replaced(random.Random._randbelow_with_getrandbits, "__kwdefaults__", {"n": 37})),
        ("_randbelow in the generator's own dict",
         lambda: own_entry("_randbelow", lambda n: mirrored_randbelow(random.sample.__self__, n))),
        ("getrandbits in the generator's own dict",
         lambda: own_entry("getrandbits", lambda k: STOCK_GETRANDBITS(random.sample.__self__, k) ^ ((1 << k) - 1))),
    ]

    def test_a_change_made_by_a_spin_decides_the_next_draw(self):
        # (name, change, whether every later draw must call sample): the
        # sample of another stock generator may be drawn in place.
        changes = [(change.__name__, change, change != self.sample_rebound_to_another_generator) for change in (
            self.on_the_class, self.randbelow_on_the_instance, self.getrandbits_on_the_instance,
            self.instance_dict_replaced, self.sample_rebound_to_another_generator,
            self.sample_rebound_to_a_wrapper)]
        changes += [(name, change, True) for name, change in self.FUNCTION_CHANGES]
        for name, change, calls in changes:
            with self.subTest(name):
                def changed_during(rendering, change=change):
                    # The figure, and how often sample's code ran after the change.
                    with contextlib.ExitStack() as stack:
                        spins = 0
                        stock_spin = Percentages.spin_wheel
                        started = []

                        def spin():
                            # Well into the estimate, after many draws.
                            nonlocal spins, started
                            spins += 1
                            if spins == 3000:
                                stack.enter_context(change())
                                started = stack.enter_context(starts_of_sample())
                            return stock_spin()

                        stack.enter_context(unittest.mock.patch.object(Percentages, "spin_wheel", spin))
                        stack.enter_context(captured_stdout())
                        figure = rendering.Velmora_Percentage(1, 30, 6, 12)
                        return figure, len(started) if calls else None

                outcomes = seeded_runs(11, *(functools.partial(changed_during, rendering)
                                             for rendering in (Velmora, velmora_reference)))
                self.assertEqual(outcomes[0], outcomes[1])
                if calls:
                    self.assertGreater(outcomes[1][0][1], 0)


class SpinWheelLookup(unittest.TestCase):
    """A spin looks Percentages.spin_wheel up as a lookup now would find it,
    however the host changed the module, even between two spins of one
    game."""

    @staticmethod
    def rebound(replacement):
        Percentages.spin_wheel = replacement

    @staticmethod
    def class_replaced(replacement):
        class Redirecting(type(Percentages)):
            spin_wheel = property(lambda module: replacement)

        Percentages.__class__ = Redirecting

    @staticmethod
    def written_into_its_dict(replacement):
        vars(Percentages)["spin_wheel"] = replacement

    @staticmethod
    def another_name_written(replacement):
        # Not a change of spin_wheel: the kept lookup is made again and
        # still finds the stock one.
        vars(Percentages)["spin_wheel_of_another_table"] = replacement

    def test_a_change_between_two_spins_of_one_game_decides_the_next_spin(self):
        # A long game, so that many spins follow the change.
        settings = (1, 100, 1000, 1000)
        for change in (self.rebound, self.class_replaced, self.written_into_its_dict, self.another_name_written):
            with self.subTest(change.__name__):
                def changed_during(rendering, change=change):
                    stock_spin = Percentages.spin_wheel
                    spins = {"first": 0, "replacement": 0}

                    def replacement():
                        spins["replacement"] += 1
                        return 0 if spins["replacement"] % 2 else stock_spin()

                    def first():
                        spins["first"] += 1
                        if spins["first"] == 5:
                            change(replacement)
                        return stock_spin()

                    module_class = type(Percentages)
                    try:
                        Percentages.spin_wheel = first
                        result = rendering.Velmora_Simulator(*settings)
                    finally:
                        Percentages.__class__ = module_class
                        Percentages.spin_wheel = stock_spin
                        vars(Percentages).pop("spin_wheel_of_another_table", None)
                    return result, spins

                outcomes = seeded_runs(4, *(functools.partial(changed_during, rendering)
                                            for rendering in (Velmora, velmora_reference)))
                self.assertEqual(outcomes[0], outcomes[1])
                (_, spins), _ = outcomes[1]
                if change == self.another_name_written:
                    self.assertEqual(spins["replacement"], 0)
                else:
                    self.assertEqual(spins["first"], 5)
                    self.assertGreater(spins["replacement"], 5)


class FastPath(unittest.TestCase):
    def test_the_stock_generator_runs_no_code_of_sample(self):
        starts = {}
        for rendering in (Velmora, velmora_reference):
            with starts_of_sample() as started:
                seeded_runs(4, lambda rendering=rendering: estimate_outcome(rendering))
            starts[rendering] = len(started)
        self.assertGreater(starts[velmora_reference], 1000)
        self.assertEqual(starts[Velmora], 0)

    def test_a_wrapped_sample_runs_once_per_draw(self):
        calls = []
        stock_sample = random.sample

        def sample(population, k):
            calls.append(k)
            return stock_sample(population, k)

        with unittest.mock.patch.object(random, "sample", sample), starts_of_sample() as started:
            seeded_runs(4, lambda: estimate_outcome(Velmora))
        self.assertGreater(len(calls), 1000)
        self.assertEqual(len(started), len(calls))


@contextlib.contextmanager
def keyword_defaults_changed_in_place():
    kwdefaults = random.Random.sample.__kwdefaults__
    kwdefaults["counts"] = [1] * 34
    try:
        yield
    finally:
        kwdefaults["counts"] = None


class ChangesAfterLoad(unittest.TestCase):
    """Each change that a host could make after the load, to what sample and
    _randbelow_with_getrandbits read when they run: the module gives the
    plain rendering's figure or error and leaves the generator in its
    state; once the change is undone, the draws are made in place again."""

    CHANGES = [
        ("random._Sequence rebound", lambda: unittest.mock.patch.object(random, "_Sequence", collections.abc.Set)),
        ("code of _randbelow_with_getrandbits replaced", randbelow_code_replaced),
        ("random.len shadowed", lambda: unittest.mock.patch.object(random, "len", short_len, create=True)),
        ("builtin set replaced", lambda: unittest.mock.patch.object(builtins, "set", NeighbourShy)),
        ("builtin len replaced", lambda: unittest.mock.patch.object(builtins, "len", short_len)),
        ("keyword defaults of sample replaced",
         lambda: unittest.mock.patch.object(random.Random.sample, "__kwdefaults__", {"counts": [1] * 34})),
        ("keyword defaults of sample changed in place", keyword_defaults_changed_in_place),
        ("random.Random.getrandbits replaced on the class",
         lambda: unittest.mock.patch.object(random.Random, "getrandbits",
                                            lambda self, k: STOCK_GETRANDBITS(self, k) ^ ((1 << k) - 1))),
    ]

    def test_each_change_gives_the_plain_rendering(self):
        stock = seeded_runs(2, lambda: estimate_outcome(velmora_reference))
        for name, change in self.CHANGES:
            with self.subTest(name):
                with change():
                    module, reference = seeded_runs(2, lambda: estimate_outcome(Velmora),
                                                    lambda: estimate_outcome(velmora_reference))
                self.assertEqual(module, reference)
                self.assertNotEqual(reference, stock[0])
                with starts_of_sample() as started:
                    again = seeded_runs(2, lambda: estimate_outcome(Velmora))
                self.assertEqual(again, stock)
                self.assertEqual(started, [])

    def test_a_descriptor_on_the_class_is_read_as_the_call_reads_it(self):
        reads = []

        class Counted:
            def __get__(self, generator, owner=None):
                reads.append(generator is None)
                return STOCK_RANDBELOW.__get__(generator, owner)

        outcomes = []
        for rendering in (Velmora, velmora_reference):
            with unittest.mock.patch.object(random.Random, "_randbelow", Counted()):
                outcome = seeded_runs(6, lambda: estimate_outcome(rendering))
            outcomes.append((outcome, reads.count(True), reads.count(False)))
            reads.clear()
        self.assertEqual(outcomes[0], outcomes[1])
        self.assertGreater(outcomes[0][2], 0)


# Loads Velmora in a fresh interpreter after `{change}` has run, with every
# warning recorded; undoes it with `{undo}`, then compares an estimate with
# the plain rendering's. Prints one JSON line: how the load went, the
# warnings, and whether the figure and the generator's state matched.
LOAD_AFTER_CHANGE = textwrap.dedent("""
    import contextlib, io, json, random, warnings
    {change}
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            import Velmora
        except BaseException as error:
            print(json.dumps({{"load": type(error).__name__}}))
            raise SystemExit
    {undo}
    import velmora_reference
    results = []
    for rendering in (Velmora, velmora_reference):
        random.seed(5)
        with contextlib.redirect_stdout(io.StringIO()):
            figure = rendering.Velmora_Percentage(1, 30, 6, 12)
        results.append((figure, random.getstate()))
    print(json.dumps({{"load": "done", "same": results[0] == results[1],
                      "warnings": [[item.category.__name__, str(item.message)] for item in caught]}}))
""")

# A sample that comes from random.py as far as the module can tell, but
# draws its indices from a shrinking pool: with a bare body, or reading the
# names of the stock one.
POOL_SAMPLE = textwrap.dedent('''
    changed = """
    def sample(self, population, k, *, counts=None):
        if {checks}:
            raise TypeError("Population must be a sequence.")
        pool = list(population)
        return [pool.pop(self._randbelow(len(pool))) for _ in range(k)]
    """
    namespace = {{"_Sequence": random._Sequence}}
    exec(compile(changed, random.__file__, "exec"), namespace)
    random.Random.sample = namespace["sample"]
    random.sample = random._inst.sample
''')

# Random.seed made to raise `error` while the module loads, for the seeds of
# the trial of the draw in place (its look at a generator seeds 0 first).
FAILING_SEED = textwrap.dedent("""
    stock_seed = random.Random.seed
    def seed(self, a=None, version=2):
        if a != 0:
            raise {error}("made to fail")
        stock_seed(self, a, version)
    random.Random.seed = seed
""")

# A sample that comes from random.py and draws as the stock one draws from
# more than 21 candidates, then does `{after}` before it returns: the same
# pockets, and, when that changes the generator, another state. `calls`
# counts its calls; the trial draws four times from each count.
STATE_CHANGING_SAMPLE = textwrap.dedent('''
    changed = """
    def sample(self, population, k, *, counts=None):
        if not isinstance(population, _Sequence):
            raise TypeError("Population must be a sequence.")
        n = len(population)
        result = [None] * k
        selected = set()
        for i in range(k):
            j = self._randbelow(n)
            while j in selected:
                j = self._randbelow(n)
            selected.add(j)
            result[i] = population[j]
        calls.append(n)
        {after}
        return result
    """
    namespace = {{"_Sequence": random._Sequence, "calls": []}}
    exec(compile(changed, random.__file__, "exec"), namespace)
    random.Random.sample = namespace["sample"]
    random.sample = random._inst.sample
''')



# Fails the load of Velmora {attempts} times (its trial interrupted), then
# loads it with every warning recorded, and compares an estimate with the
# plain rendering's, counting the starts of sample's code in the module's.
LOAD_AFTER_FAILED_LOADS = textwrap.dedent("""
    import contextlib, io, json, random, sys, warnings
    stock_seed = random.Random.seed
    def seed(self, a=None, version=2):
        if a != 0:
            raise KeyboardInterrupt("made to fail")
        stock_seed(self, a, version)
    random.Random.seed = seed
    failed = 0
    for attempt in range({attempts}):
        try:
            import Velmora
        except KeyboardInterrupt:
            failed += 1
    random.Random.seed = stock_seed
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        import Velmora
    import velmora_reference
    starts = []
    tool = next(tool for tool in range(6) if sys.monitoring.get_tool(tool) is None)
    code = random.Random.sample.__code__
    sys.monitoring.use_tool_id(tool, "starts of Random.sample")
    sys.monitoring.register_callback(tool, sys.monitoring.events.PY_START, lambda code, offset: starts.append(1))
    sys.monitoring.set_local_events(tool, code, sys.monitoring.events.PY_START)
    results = []
    for rendering in (Velmora, velmora_reference):
        random.seed(5)
        with contextlib.redirect_stdout(io.StringIO()):
            figure = rendering.Velmora_Percentage(1, 30, 6, 12)
        results.append((figure, random.getstate(), len(starts)))
    print(json.dumps({{"failed": failed, "same": results[0][:2] == results[1][:2],
                      "starts_in_module": results[0][2],
                      "warnings": [[item.category.__name__, str(item.message)] for item in caught]}}))
""")


def load_after_change(change, undo="pass"):
    code = LOAD_AFTER_CHANGE.format(change=change, undo=undo)
    done = run_python(code, path=(MODULE_DIR, STAND_INS, os.path.dirname(velmora_reference.__file__)))
    lines = done.stdout.splitlines()
    if not lines:
        raise AssertionError(done.stderr)
    return json.loads(lines[-1])


class EmulationCheck(unittest.TestCase):
    def test_a_runtime_whose_sample_draws_otherwise_is_called_not_emulated(self):
        # The load's look at the code, or its trial of the draw in place,
        # disagrees: the load says so, and every draw calls the sample.
        cases = [(POOL_SAMPLE.format(checks="False"), r"the code of random.Random.sample reads no global _Sequence"),
                 (POOL_SAMPLE.format(checks="not isinstance(population, _Sequence) or not len(set(range(k)))"),
                  r"random.Random.sample drew \[.*\], the draw in place \[.*\] from 34 candidates, seed 210"),
                 # One more value taken at the fourth draw from 34: the words of the generator differ.
                 (STATE_CHANGING_SAMPLE.format(after="len(calls) == 4 and self.getrandbits(1)"),
                  "random.Random.sample left the generator in another state than the draw in place "
                  "from 34 candidates, seed 210"),
                 # gauss_next, which getstate() gives with the words.
                 (STATE_CHANGING_SAMPLE.format(after="self.gauss_next = 0.5"),
                  "random.Random.sample left the generator in another state than the draw in place "
                  "from 34 candidates, seed 210")]
        for change, disagreement in cases:
            with self.subTest(disagreement):
                loaded = load_after_change(change)
                self.assertEqual(loaded["load"], "done")
                self.assertTrue(loaded["same"])
                self.assertEqual(len(loaded["warnings"]), 1, loaded["warnings"])
                category, message = loaded["warnings"][0]
                self.assertEqual(category, "RuntimeWarning")
                self.assertRegex(message, "^Velmora calls random.sample for every draw: " + disagreement + "$")

    def test_the_notice_names_the_importer_and_never_stops_the_load(self):
        change = POOL_SAMPLE.format(checks="False")
        path = (MODULE_DIR, STAND_INS)
        recorded = "\n".join([
            "import json, random, warnings", change,
            "with warnings.catch_warnings(record=True) as caught:",
            "    warnings.simplefilter('always')",
            "    import Velmora",
            "print(json.dumps([[item.filename, item.lineno] for item in caught]))"])
        done = run_python(recorded, path=path)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(json.loads(done.stdout), [["<string>", recorded.splitlines().index("    import Velmora") + 1]])
        # Warnings as errors, as -W error sets them: the notice is dropped.
        as_errors = "\n".join(["import random", change, "import Velmora",
                                "print(Velmora.Velmora_Simulator(1, 100, 0, 50))"])
        for switch in ({"PYTHONWARNINGS": "error"}, {"PYTHONWARNINGS": "error::RuntimeWarning"}):
            with self.subTest(switch):
                done = run_python(as_errors, path=path, env=switch)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "yes\n", ""))

    def test_errors_of_the_trial(self):
        # An ordinary error is what disagreed; an interruption or a lack of
        # memory fails the load.
        cases = [("ValueError", "done"), ("LookupError", "done"), ("MemoryError", "MemoryError"),
                 ("KeyboardInterrupt", "KeyboardInterrupt")]
        for error, load in cases:
            with self.subTest(error):
                loaded = load_after_change(FAILING_SEED.format(error=error), undo="random.Random.seed = stock_seed")
                self.assertEqual(loaded["load"], load)
                if load == "done":
                    self.assertTrue(loaded["same"])
                    self.assertEqual(loaded["warnings"], [[
                        "RuntimeWarning", "Velmora calls random.sample for every draw: the trial of the draw in "
                                          f"place failed with {error}('made to fail')"]])

    def test_a_load_after_failed_loads_takes_nothing_twice(self):
        # Each failed load went as far as the trial: the load after them
        # draws in place, without a word, as a first load would.
        code = LOAD_AFTER_FAILED_LOADS.format(attempts=9)
        done = run_python(code, path=(MODULE_DIR, STAND_INS, os.path.dirname(velmora_reference.__file__)))
        lines = done.stdout.splitlines()
        self.assertTrue(lines, done.stderr)
        self.assertEqual(json.loads(lines[-1]), {"failed": 9, "same": True, "starts_in_module": 0, "warnings": []})

    def test_a_stock_runtime_loads_without_a_word(self):
        loaded = load_after_change("pass")
        self.assertEqual(loaded, {"load": "done", "same": True, "warnings": []})


if __name__ == "__main__":
    unittest.main()
