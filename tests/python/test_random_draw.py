"""The draw of added pockets: made in place for the stock generator, random.sample(candidates, 3) otherwise.

Whichever way a draw goes, an estimate and a base-unit search must give the
plain rendering's figure and leave every generator in the plain rendering's
state, seed for seed.
"""

import contextlib
import functools
import os
import random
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


def mirrored_randbelow(generator, n):
    """Draws other indices than the stock _randbelow, from the same bits."""
    return n - 1 - STOCK_RANDBELOW(generator, n)


class Mirrored(random.Random):
    _randbelow = mirrored_randbelow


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

    def test_a_change_made_by_a_spin_decides_the_next_draw(self):
        for change in (self.on_the_class, self.randbelow_on_the_instance, self.getrandbits_on_the_instance,
                       self.instance_dict_replaced):
            with self.subTest(change.__name__):
                def changed_during(rendering, change=change):
                    with contextlib.ExitStack() as stack:
                        spins = 0
                        stock_spin = Percentages.spin_wheel

                        def spin():
                            # Well into the estimate, after many draws.
                            nonlocal spins
                            spins += 1
                            if spins == 3000:
                                stack.enter_context(change())
                            return stock_spin()

                        stack.enter_context(unittest.mock.patch.object(Percentages, "spin_wheel", spin))
                        stack.enter_context(captured_stdout())
                        return rendering.Velmora_Percentage(1, 30, 6, 12)

                outcomes = seeded_runs(11, *(functools.partial(changed_during, rendering)
                                             for rendering in (Velmora, velmora_reference)))
                self.assertEqual(outcomes[0], outcomes[1])


class EmulationCheck(unittest.TestCase):
    def test_a_runtime_whose_sample_draws_otherwise_is_called_not_emulated(self):
        # A sample that comes from random.py as far as the module can tell,
        # but draws its indices from a shrinking pool: the load's trial of the
        # draw in place against it fails, so every draw calls it.
        done = run_python(textwrap.dedent("""
            import contextlib, io, random
            changed = '''
            def sample(self, population, k, *, counts=None):
                pool = list(population)
                return [pool.pop(self._randbelow(len(pool))) for _ in range(k)]
            '''
            namespace = {}
            exec(compile(changed, random.__file__, "exec"), namespace)
            random.Random.sample = namespace["sample"]
            random.sample = random._inst.sample
            import Velmora, velmora_reference
            results = []
            for rendering in (Velmora, velmora_reference):
                random.seed(5)
                with contextlib.redirect_stdout(io.StringIO()):
                    figure = rendering.Velmora_Percentage(1, 30, 6, 12)
                results.append((figure, random.getstate()))
            print(results[0] == results[1])
        """), path=(MODULE_DIR, STAND_INS, os.path.dirname(velmora_reference.__file__)))
        self.assertEqual(done.stdout.strip(), "True", done.stderr)


if __name__ == "__main__":
    unittest.main()
