"""Argument binding of the four entry points: the runtime's standard errors."""

import unittest
import unittest.mock

import Corvanto
import Percentages
import Velmora

from support import Count, Money, call_with, captured_stdout, python_refusal, refused_calls

SIMULATOR_ARGS = dict(base_unit=1, initial_balance=100, goal=0, max_loss=50)
STRATEGY_PARAMETERS = ("casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss",
                       "number", "to_addr", "version", "liveStats")


SIGNATURES = {
    "Velmora_Strategy": STRATEGY_PARAMETERS,
    "Velmora_Simulator": ("base_unit", "initial_balance", "goal", "max_loss"),
    "Velmora_Percentage": ("base_unit", "initial_balance", "goal", "max_loss"),
    "Velmora_Optimal_Base_Unit": ("casino", "table", "currency", "initial_balance", "goal", "max_loss"),
}


class RefusedCalls(unittest.TestCase):
    """Each refused call raises the exact message, prints nothing and calls no host operation."""

    # Amounts that are not numbers are refused before any game.
    AMOUNT_CASES = [
        ("Velmora_Simulator", ("1", 100, 20, 50),
         "Velmora_Simulator() argument 'base_unit' must be int or float, not str"),
        ("Velmora_Percentage", (1, None, 20, 50),
         "Velmora_Percentage() argument 'initial_balance' must be int or float, not NoneType"),
        ("Velmora_Optimal_Base_Unit", ("Stake", "Lightning Roulette", "USD", 100, [20], 50),
         "Velmora_Optimal_Base_Unit() argument 'goal' must be int or float, not list"),
    ]

    def assert_refused(self, name, args, kwargs, message):
        host_calls = []

        def refuse(*args, **kwargs):
            host_calls.append(args)
            raise AssertionError("host called")

        with captured_stdout() as out, \
                unittest.mock.patch.object(Percentages, "spin_wheel", refuse), \
                unittest.mock.patch.object(Corvanto, "get_base_units", refuse):
            with self.assertRaises(TypeError) as raised:
                call_with(getattr(Velmora, name), args, kwargs)
        self.assertEqual(str(raised.exception), message)
        self.assertEqual(out.getvalue(), "")
        self.assertEqual(host_calls, [])

    def test_argument_errors_are_those_of_a_python_function(self):
        for name, parameters in SIGNATURES.items():
            for args, kwargs in refused_calls(parameters):
                with self.subTest(name=name, args=args, kwargs=kwargs):
                    self.assert_refused(name, args, kwargs, python_refusal(name, parameters, args, kwargs))

    def test_the_wording_of_each_refusal(self):
        # The runtime's own words, as a host developer reads them.
        cases = [
            ((1, 100, 20, 50, 5), {}, "Velmora_Percentage() takes 4 positional arguments but 5 were given"),
            ((1, 100, 20, 50), {"max_los": 50},
             "Velmora_Percentage() got an unexpected keyword argument 'max_los'"),
            ((1, 100, 20, 50), {"goal": 20}, "Velmora_Percentage() got multiple values for argument 'goal'"),
            ((1, 100), {}, "Velmora_Percentage() missing 2 required positional arguments: 'goal' and 'max_loss'"),
            ((1,), {}, "Velmora_Percentage() missing 3 required positional arguments: "
                       "'initial_balance', 'goal', and 'max_loss'"),
            ((1, 100, 20), {}, "Velmora_Percentage() missing 1 required positional argument: 'max_loss'"),
            ((1, 100, 20), {1: 50}, "keywords must be strings"),
        ]
        for args, kwargs, message in cases:
            with self.subTest(args=args, kwargs=kwargs):
                self.assert_refused("Velmora_Percentage", args, kwargs, message)

    def test_amounts_that_are_not_numbers(self):
        for name, args, message in self.AMOUNT_CASES:
            with self.subTest(name=name, args=args):
                self.assert_refused(name, args, {}, message)

    def test_huge_integers_are_refused_not_wrapped(self):
        for value in (2 ** 53, -2 ** 53, 2 ** 64 + 3, 10 ** 100):
            with self.subTest(value=value), self.assertRaises(OverflowError) as raised:
                Velmora.Velmora_Simulator(1, value, 20, 50)
            self.assertEqual(str(raised.exception),
                             "Velmora_Simulator() argument 'initial_balance' is out of range: "
                             "integer amounts must lie strictly between -2**53 and 2**53")

    def test_amounts_that_the_host_gives_are_named_as_its_results(self):
        import fractions
        half = fractions.Fraction(1, 2)
        cases = [
            ([half], TypeError, "get_base_units() gave a base unit of type Fraction; amounts must be int or float"),
            ([2 ** 60], OverflowError, "get_base_units() gave a base unit out of range: "
                                       "integer amounts must lie strictly between -2**53 and 2**53"),
        ]
        for base_units, error, message in cases:
            with self.subTest(base_units=base_units), captured_stdout(), \
                    unittest.mock.patch.object(Corvanto, "get_base_units", lambda *args: base_units):
                with self.assertRaises(error) as raised:
                    Velmora.Velmora_Optimal_Base_Unit("Stake", "Lightning Roulette", "USD", 2.0 ** 61, 2.0 ** 61, 2.0 ** 61)
                self.assertEqual(str(raised.exception), message)


class Name(str):
    """A keyword of a str subclass."""


class AcceptedCalls(unittest.TestCase):
    def test_keywords_in_any_order_bind_by_name(self):
        # goal 0 makes every game "yes" without a spin; a swapped binding would not.
        self.assertEqual(Velmora.Velmora_Simulator(max_loss=50, goal=0, initial_balance=100, base_unit=1), "yes")
        # A keyword of a str subclass names its parameter by its text.
        self.assertEqual(Velmora.Velmora_Simulator(1, 100, **{Name("max_loss"): -5, Name("goal"): 20}), "no")
        self.assertEqual(Velmora.Velmora_Simulator(1, 100, max_loss=-5, goal=20), "no")
        self.assertEqual(Velmora.Velmora_Simulator(1, 100, goal=20, max_loss=-5), "no")

    def test_number_subclasses_count_as_numbers(self):
        self.assertEqual(Velmora.Velmora_Simulator(Money(1.0), Count(100), True, Money(-1.0)), "no")
        self.assertEqual(Velmora.Velmora_Simulator(True, 100, False, 50), "yes")


if __name__ == "__main__":
    unittest.main()
