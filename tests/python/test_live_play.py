"""Live play on a scripted table: set-up, the four placements, settlement, stops and the report."""

import datetime
import itertools
import os
import textwrap
import unittest

import Velmora
from live_table import ScriptedTable, arguments, describe, live_host, play
from support import MODULE_DIR, STAND_INS, run_python
from virtual_clock import START

CT = ("Stake", "Lightning Roulette")
STRATEGY = Velmora.Velmora_Strategy


def op(name, *args):
    return ("Corvanto." + name, describe(args))


def pause(seconds):
    return ("sleep", float(seconds))


def loop_passes(table):
    """The log of each pass of the play loop; the first can_I_bet of the log is the set-up's."""
    asks = [index for index, entry in enumerate(table.log) if entry[0] == "Corvanto.can_I_bet"]
    passes, current = [], []
    for entry in table.log[asks[1]:]:
        current.append(entry)
        if entry == pause(1):
            passes.append(current)
            current = []
    return passes


def placed(one_pass):
    """What a pass did between its can_I_bet and its bet_time_closed, chart calls left out."""
    end = next(index for index, entry in enumerate(one_pass) if entry[0] == "Corvanto.bet_time_closed")
    return [entry for entry in one_pass[1:end] if entry[0].startswith("Corvanto.") or entry[0] == "sleep"]


def bets(table):
    return [placed(one_pass) for one_pass in loop_passes(table)]


def report(table):
    """The log after the last pause of the loop."""
    last = max(index for index, entry in enumerate(table.log) if entry == pause(1))
    return table.log[last + 1:]


def saved_record(table):
    return table.calls("save_data")[0][0]


def chart_bets(table):
    """The total bet of every chart update, in order."""
    return [entry[1][3] for entry in table.log if entry[0] == "update_graph"]


def maps(*mappings):
    chips = iter(mappings)
    return lambda stake: next(chips)


class SetUp(unittest.TestCase):
    def test_amounts_are_rounded_and_keep_their_type(self):
        for initial_balance, balance in [(100.125, ("float", 100.12)), (100, ("int", 100)), (99.999, ("float", 100.0))]:
            with self.subTest(initial_balance=initial_balance):
                table = ScriptedTable([17, 25], combination=maps({1: 1}))
                play(STRATEGY, table, *arguments(initial_balance=initial_balance))
                chip_click = table.calls("click_at_base_unit")[0]
                self.assertEqual(chip_click[4:6], [balance, balance])
                self.assertEqual(saved_record(table)[4], balance)

    def test_pre_play_notice_mutes_once_and_speaks_twice(self):
        table = ScriptedTable([17, 25], light=3)
        play(STRATEGY, table, *arguments())
        notice = table.log[table.log.index(op("max_bets", *CT)) + 1:table.log.index(op("can_I_bet", *CT))]
        self.assertEqual(notice, [op("is_light", *CT), op("mute", *CT), op("speak_message"), pause(7),
                                  op("speak_message"), op("is_light", *CT), op("is_light", *CT),
                                  op("is_light", *CT)])

        dark = ScriptedTable([17, 25], light=0)
        play(STRATEGY, dark, *arguments())
        self.assertEqual(dark.calls("mute") + dark.calls("speak_message"), [])

    def test_whole_seconds_are_slept_as_ints(self):
        table = ScriptedTable([17, 25, 3], light=1)
        with live_host(table) as clock:
            STRATEGY(*arguments())
        kinds = {(seconds, type(seconds)) for seconds in clock.pauses}
        self.assertEqual({kind for kind in kinds if kind[0] in (1, 7)}, {(1, int), (7, int)})
        self.assertEqual({kind[1] for kind in kinds if kind[0] not in (1, 7)}, {float})

    def test_racetrack_is_prepared_only_while_betting_is_open(self):
        table = ScriptedTable([17, 25])
        play(STRATEGY, table, *arguments())
        start = table.log.index(op("can_I_bet", *CT))
        self.assertEqual(table.log[start + 1:start + 4],
                         [pause(0.01), op("click_at", 960.0, 540.0), op("adjust_length_section", *CT, 3)])

        closed = ScriptedTable([17, 25], can_I_bet=itertools.chain([False], itertools.repeat(True)))
        play(STRATEGY, closed, *arguments())
        self.assertEqual(closed.calls("click_at") + closed.calls("adjust_length_section"), [])
        self.assertEqual(saved_record(closed)[7], "Won")  # the play went on all the same

    def test_chart_starts_at_the_initial_balance_and_is_run_last(self):
        table = ScriptedTable([17, 25], combination=maps({1: 1}))
        play(STRATEGY, table, *arguments(liveStats=True))
        chart = [entry for entry in table.log if not entry[0].startswith(("Corvanto.", "sleep", "time", "size"))]
        money = lambda *values: [describe(value) for value in values]  # noqa: E731
        self.assertEqual(chart, [
            ("LiveGraph", ["Live Stats", "Velmora", "assets/Corvanto_logo.ico", ("int", 100)]),
            ("update_graph", ["Velmora", money(0), money(100), ("int", 0)]),
            ("keep_alive",),
            # The first bet's point is taken before the debit.
            ("update_graph", ["Velmora", money(0), money(100), ("int", 3)]),
            ("keep_alive",),
            ("update_graph", ["Velmora", money(0, 1), money(100, 133.0), ("int", 0)]),
            ("keep_alive",),
            ("run",),
        ])
        self.assertEqual(table.log[-1], ("run",))

        quiet = ScriptedTable([17, 25])
        play(STRATEGY, quiet, *arguments(liveStats=False))
        self.assertFalse([entry for entry in quiet.log if entry[0] in ("LiveGraph", "update_graph", "run")])


class Placements(unittest.TestCase):
    def test_opening_win_reaches_133_and_stops(self):
        table = ScriptedTable([17, 25], combination=maps({1: 1}))
        play(STRATEGY, table, *arguments(base_unit=1, initial_balance=100, goal=20, max_loss=50))
        self.assertEqual(bets(table), [[
            op("result_check", *CT, 1), op("wheel_sections", 17, 3),
            op("find_best_combination", *CT, "USD", 1.0, "v2"),
            op("click_at_base_unit", *CT, "USD", 1, 100, 100, "v2"),
            op("click_on_the_wheel", *CT, 17), pause(0.1),
        ]])
        record = saved_record(table)
        self.assertEqual(record[6:8], [("float", 133.0), "Won"])
        self.assertEqual(table.calls("save_balance"), [[[describe(0), describe(1)]],
                                                        [[describe(100), describe(133.0)]]])

    def test_combination_then_intersection_up_to_eighteen_pockets(self):
        # 17 opens; 4 loses without overlap; 2 overlaps (its section shares 21 and 25), adding 2, then 6
        # after the covered 25, 17, 34, and 15 before the covered 21, 4, 19; 0, 13 and 30 lose; 8 wins.
        table = ScriptedTable([17, 4, 2, 0, 13, 30, 8], combination=maps({1: 1}, {5: 2, 1: 1}))
        play(STRATEGY, table, *arguments(initial_balance=1000, goal=10, max_loss=500))
        straight = [op("click_on_number", *CT, pocket) for pocket in (2, 6, 15, 26, 0, 32, 27, 13, 36, 11, 30, 8)]
        straight = [step for click in straight for step in (click, pause(0.1))]
        sections = [op("click_on_the_wheel", *CT, 17), pause(0.1), op("click_on_the_wheel", *CT, 4), pause(0.1)]
        chip_1 = [op("click_at_base_unit", *CT, "USD", 1, 991, 1000, "v2"), pause(0.01)]
        double = op("click_at_double", *CT, 1000, "v2")
        placements = bets(table)
        self.assertEqual(placements[1], [
            op("find_best_combination", *CT, "USD", 1.0, "v2"),
            op("click_at_base_unit", *CT, "USD", 5, 997, 1000, "v2"),
            op("click_on_the_wheel", *CT, 17), pause(0.1), op("click_on_the_wheel", *CT, 17), pause(0.1),
            op("click_on_the_wheel", *CT, 4), pause(0.1), op("click_on_the_wheel", *CT, 4), pause(0.1),
            op("click_at_base_unit", *CT, "USD", 1, 997, 1000, "v2"),
            op("click_on_the_wheel", *CT, 17), pause(0.1), op("click_on_the_wheel", *CT, 4), pause(0.1),
        ])
        # The chip is the last one the combination selected; k = 1, 1, 2, 4 units per pocket.
        self.assertEqual(placements[2], chip_1 + sections + straight[:6])
        self.assertEqual(placements[3][2:], sections + straight[:12])
        self.assertEqual(placements[4][2:], sections + straight[:18] + [double])
        self.assertEqual(len(placements), 6)
        self.assertEqual(placements[5][2:], sections + straight[:24] + [double, pause(0.2), double])
        self.assertEqual(chart_bets(table), [])  # liveStats off
        self.assertEqual(saved_record(table)[6:8], [("float", 1012.0), "Won"])

    def test_doublings_count_in_units_of_the_selected_chip(self):
        # The first overlap comes on the loss at 15 pockets, whose combination bet the chip 2.0: the
        # intersection bet of 72 on 18 pockets is that chip doubled once, not twice (which would put 144
        # on the table for 72 debited).
        table = ScriptedTable([0, 19, 2, 34, 13, 11, 30])
        play(STRATEGY, table, *arguments(initial_balance=1000, goal=10, max_loss=500))
        last = bets(table)[-1]
        self.assertEqual(last[:2], [op("click_at_base_unit", *CT, "USD", 2.0, 940, 1000, "v2"), pause(0.01)])
        straight = [entry[1][2] for entry in last if entry[0] == "Corvanto.click_on_number"]
        self.assertEqual(straight, describe([11, 30, 3]))
        self.assertEqual(last[-3:], [op("click_on_number", *CT, 3), pause(0.1), op("click_at_double", *CT, 1000, "v2")])
        self.assertEqual(saved_record(table)[6:8], [("float", 1012.0), "Won"])

    def test_doublings_by_chip_pockets_and_bet(self):
        # Sections are made up so that the results cover 0-2, 3-5, ... without
        # overlap, until 35, whose section [35, 0, 36] overlaps: the next bet
        # is an intersection bet, with the chip that the combination before it
        # selected last. Then 1 wins. Doublings follow the stake per pocket in
        # units of that chip.
        def sections(pocket):
            return [35, 0, 36] if pocket == 35 else [pocket, pocket + 1, pocket + 2]

        cases = [
            # base unit, chip, pockets, bet, click_at_double: 2**m chips a pocket are m doublings
            (1, 1, 15, 30, 1), (1, 1, 18, 72, 2), (1, 1, 9, 9, 0),
            (1, 2, 18, 72, 1), (0.2, 0.1, 6, 1.2, 1),
            (1, 0.5, 18, 72, 3), (1, 0.25, 18, 72, 4), (1, 0.125, 18, 72, 5),
            # 5 and 3 chips a pocket: no doubling reaches them
            (1, 0.8, 18, 72, 0), (1.5, 1, 15, 45.0, 0),
        ]
        for base_unit, chip, pockets, bet, doubles in cases:
            with self.subTest(base_unit=base_unit, chip=chip, pockets=pockets, bet=bet):
                losses = list(range(3, pockets - 3, 3))
                table = ScriptedTable([0, *losses, 35, 1], sections=sections,
                                      combination=lambda stake, chip=chip: {chip: round(stake / chip)})
                play(STRATEGY, table, *arguments(base_unit=base_unit, initial_balance=1000, goal=1, max_loss=500,
                                                 liveStats=True))
                intersection = bets(table)[-1]
                self.assertEqual(intersection[0][1][3], describe(chip))
                self.assertEqual(len([entry for entry in intersection if entry[0] == "Corvanto.click_on_number"]),
                                 3)
                self.assertEqual(chart_bets(table)[-2], describe(bet))
                self.assertEqual(len(table.calls("click_at_double")), doubles)
                # Right after the straight clicks, with the pause of a repeat between two
                # doublings and none after the last.
                double = op("click_at_double", *CT, 1000, "v2")
                doublings = [step for index in range(doubles) for step in ([pause(0.2)] if index else []) + [double]]
                before = len(intersection) - len(doublings)
                self.assertEqual(intersection[before:], doublings)
                self.assertEqual(intersection[before - 2][0], "Corvanto.click_on_number")

    def test_five_losses_reach_72_on_18_pockets_then_repeat_and_double(self):
        # Sections of 0, 19, 2, 34, 13, 30 and 10 share no pocket.
        for casino, repeat_pause in [("Stake", 0.2), ("Stake_us", 0.5)]:
            with self.subTest(casino=casino):
                table = ScriptedTable([0, 19, 2, 34, 13, 30, 10, 5, 0])
                play(STRATEGY, table, *arguments(casino=casino, initial_balance=1000, goal=10, max_loss=800,
                                                 liveStats=True))
                self.assertEqual(chart_bets(table)[1:-1], [describe(bet) for bet in (3, 6, 9, 12, 30, 72, 144, 288)])
                stakes = [call[3] for call in table.calls("find_best_combination")]
                self.assertEqual(stakes, [describe(stake) for stake in (1.0, 1.0, 1.0, 1.0, 2.0, 4.0)])
                ct = (casino, "Lightning Roulette")
                repeat = [op("click_at_repeat", *ct, 1000, "v2"), pause(repeat_pause),
                          op("click_at_double", *ct, 1000, "v2"), pause(0.2)]
                self.assertEqual(bets(table)[6:8], [repeat, repeat])
                # 1000 - 564 + 36 * 16 on the win at 5
                self.assertEqual(saved_record(table)[6:8], [("float", 1012.0), "Won"])

    def test_base_unit_of_a_tenth(self):
        table = ScriptedTable([0, 19, 2, 34, 13, 30, 10])
        play(STRATEGY, table, *arguments(base_unit=0.1, initial_balance=100, goal=5, max_loss=20, liveStats=True))
        self.assertEqual(chart_bets(table)[1:-1],
                         [describe(bet) for bet in (0.3, 0.6, 0.8999999999999999, 1.2, 3.0, 7.2)])

        # A win at 9 pockets pays 36 x R(0.8999999999999999 / 9) = 36 x 0.1.
        win = ScriptedTable([0, 19, 2, 4])
        play(STRATEGY, win, *arguments(base_unit=0.1, initial_balance=100, goal=1.5, max_loss=8))
        self.assertEqual(win.calls("save_balance")[1][0][:4], [describe(b) for b in (100, 99.7, 99.1, 101.8)])

    def test_overlap_covers_the_loser_and_its_nearest_uncovered_neighbours(self):
        # 6 loses; its section [34, 6, 27] shares 34, so 6, 27 (after 6) and 2 (before 6, 34, 17, 25) are
        # covered; 27 then wins like any pocket and a new cycle opens on its section [6, 27, 13].
        table = ScriptedTable([17, 6, 27, 13])
        play(STRATEGY, table, *arguments(goal=30))
        placements = bets(table)
        self.assertEqual(placements[1], [
            op("click_at_base_unit", *CT, "USD", 1.0, 97, 100, "v2"), pause(0.01),
            op("click_on_the_wheel", *CT, 17), pause(0.1),
            op("click_on_number", *CT, 6), pause(0.1), op("click_on_number", *CT, 27), pause(0.1),
            op("click_on_number", *CT, 2), pause(0.1),
        ])
        self.assertEqual(placements[2], [
            op("find_best_combination", *CT, "USD", 1.0, "v2"),
            op("click_at_base_unit", *CT, "USD", 1.0, 127.0, 100, "v2"),
            op("click_on_the_wheel", *CT, 27), pause(0.1),
        ])
        self.assertEqual(saved_record(table)[6:8], [("float", 160.0), "Won"])

    def test_walks_wrap_around_the_wheel(self):
        for opening, loser, covered in [
            (3, 12, [12, 0, 28]),   # forward from 12: 35, 3, 26 covered, then 0
            (0, 15, [15, 19, 3]),   # backward from 15: 32, 0, 26 covered, then 3
        ]:
            with self.subTest(opening=opening, loser=loser):
                table = ScriptedTable([opening, loser, opening])
                play(STRATEGY, table, *arguments())
                straight = [entry[1][2] for entry in table.log if entry[0] == "Corvanto.click_on_number"]
                self.assertEqual(straight, [describe(pocket) for pocket in covered])

    def test_intersection_without_any_chip_selected_is_refused_before_clicking(self):
        table = ScriptedTable([17, 6], combination=lambda stake: {})
        with self.assertRaisesRegex(RuntimeError, "no chip"):
            play(STRATEGY, table, *arguments())
        after_settlement = table.log[table.log.index(op("wheel_sections", 6, 3)) + 1:]
        self.assertEqual(after_settlement, [pause(1), op("can_I_bet", *CT)])

    def test_pocket_off_the_wheel_ends_the_play_when_a_walk_needs_it(self):
        sections = lambda pocket: [25, 37, 3] if pocket == 37 else [25, 17, 34]  # noqa: E731
        table = ScriptedTable([17, 37], sections=sections)
        with self.assertRaisesRegex(ValueError, "37 is not on the wheel"):
            play(STRATEGY, table, *arguments())
        self.assertEqual(table.log[-1], op("wheel_sections", 37, 3))


class LoopAndStops(unittest.TestCase):
    def test_a_closed_window_without_a_result_asks_nothing_more(self):
        table = ScriptedTable([17, 25], can_I_bet=iter([True, True, False, True]),
                              bet_time_closed=iter([False, True]))
        play(STRATEGY, table, *arguments())
        first, second = loop_passes(table)
        self.assertEqual(first[-2:], [op("bet_time_closed", *CT), pause(1)])
        self.assertEqual([entry for entry in first if entry[0] == "Corvanto.can_I_bet"], [op("can_I_bet", *CT)])
        self.assertEqual(second, [op("can_I_bet", *CT), op("bet_time_closed", *CT), op("can_I_bet", *CT),
                                  op("result_check", *CT, 1), op("wheel_sections", 25, 3), pause(1)])

    def test_plays_that_never_bet(self):
        for settings, limit, outcome in [
            ({"goal": 0}, 100, "Won"),
            ({"goal": -5}, 100, "Won"),
            ({"max_loss": 2}, 100, "Tied"),          # below the opening bet of 3
            ({"max_loss": 2}, 0.5, "Table Limit"),   # R(3 / 3) above the limit
        ]:
            with self.subTest(settings=settings, limit=limit):
                table = ScriptedTable([], max_bets=(limit, 1000))
                play(STRATEGY, table, *arguments(liveStats=True, **settings))
                self.assertEqual(table.calls("result_check") + table.calls("find_best_combination"), [])
                self.assertEqual(saved_record(table)[6:8], [("int", 100), outcome])
                self.assertEqual(table.calls("save_balance"), [[[describe(0)]], [[describe(100)]]])
                self.assertEqual(len(table.calls("send_email")), 1)

    def test_table_limit_stops_before_a_stake_above_it(self):
        # After six losses the next stake would be 8 per pocket, above the limit of 5.
        for max_loss, outcome in [(500, "Table Limit"), (200, "Lost")]:
            with self.subTest(max_loss=max_loss):
                table = ScriptedTable([0, 19, 2, 34, 13, 30, 10], max_bets=(5,))
                play(STRATEGY, table, *arguments(initial_balance=1000, goal=100, max_loss=max_loss))
                self.assertEqual(len(table.calls("result_check")), 7)
                self.assertEqual(saved_record(table)[6:8], [("int", 868), outcome])

    def test_a_bet_of_zero_is_refused_as_endless(self):
        table = ScriptedTable([])
        with self.assertRaisesRegex(ValueError, "never end"):
            play(STRATEGY, table, *arguments(base_unit=0))
        self.assertEqual(table.calls("can_I_bet"), [list(CT)])  # only the set-up's

        # One wording with the other entry points, naming the smallest base unit that plays.
        with self.assertRaises(ValueError) as raised:
            play(STRATEGY, ScriptedTable([]), *arguments(base_unit=0.0008))
        self.assertEqual(str(raised.exception),
                         "Velmora_Strategy(): every bet is 0 at base_unit 0.0008 (round(3 * base_unit, 2) and "
                         "round(6 * base_unit, 2) are 0), so no spin could change the balance and the play would "
                         "never end; the smallest base unit that plays is 0.0008333333333333334")

        # 0.0016 bets 0 at first, but 0.02 from 18 pockets on: that play ends by itself.
        # No chip makes up a stake of 0, as on the virtual table.
        growing = ScriptedTable([0, 19, 2, 34, 13, 30, 10], combination=lambda stake: {stake: 1} if stake else {})
        play(STRATEGY, growing, *arguments(base_unit=0.0016, goal=1, max_loss=0.05))
        self.assertEqual(saved_record(growing)[6:8], [("float", 99.98), "Lost"])


class Overflow(unittest.TestCase):
    def test_an_integer_result_out_of_range_names_the_entry_point_and_the_amount(self):
        # initial_balance + goal is 2**53 + 1 at the first test of the loop.
        with self.assertRaises(OverflowError) as raised:
            play(STRATEGY, ScriptedTable([]), *arguments(initial_balance=2 ** 53 - 1, goal=2))
        self.assertEqual(str(raised.exception),
                         "Velmora_Strategy(): the integer result 9007199254740993 is out of range: "
                         "integer amounts must lie strictly between -2**53 and 2**53")


class ChipChoice(unittest.TestCase):
    def test_a_chip_value_that_is_no_number_or_zero_is_refused_before_any_click(self):
        no_number = "find_best_combination() gave a chip value of type {}; amounts must be int or float"
        no_worth = "find_best_combination() gave a chip value of {}; a chip must be worth more than 0"
        cases = [
            ({1: 1, "2": 1}, TypeError, no_number.format("str")),
            ({None: 1}, TypeError, no_number.format("NoneType")),
            ({1: 1, 0: 1}, ValueError, no_worth.format("0")),
            ({0.0: 3}, ValueError, no_worth.format("0.0")),
            ({False: 3}, ValueError, no_worth.format("False")),
        ]
        for chips, error, message in cases:
            with self.subTest(chips=chips):
                table = ScriptedTable([17, 25], combination=lambda stake: chips)
                with self.assertRaises(error) as raised:
                    play(STRATEGY, table, *arguments())
                self.assertEqual(str(raised.exception), message)
                clicks = [entry for entry in table.log if entry[0].startswith("Corvanto.click_")]
                self.assertEqual(clicks, [op("click_at", 960.0, 540.0)])  # only the set-up's

    def test_number_chips_of_every_kind_are_taken(self):
        for chip in (1, 1.0, True, 0.5):
            with self.subTest(chip=chip):
                table = ScriptedTable([17, 25], combination=lambda stake: {chip: 1})
                play(STRATEGY, table, *arguments())
                self.assertEqual(len(table.calls("click_at_base_unit")), 1)


class Report(unittest.TestCase):
    def test_report_order_and_contents(self):
        base_unit = 1.001  # stored and mailed as passed; R would make it 1.0
        table = ScriptedTable([17, 25], combination=maps({1: 1}))
        play(STRATEGY, table, *arguments(base_unit=base_unit, liveStats=True, initial_balance=100.001))
        # 0.01 at set-up, 0.1 after the click and 1 for the pass: int() drops the fraction.
        date = datetime.date.fromtimestamp(START + 1.11).strftime("%d/%m/%Y")
        money = [describe(100.0), describe(133.0)]
        self.assertEqual(report(table), [
            ("update_graph", ["Velmora", [describe(0), describe(1)], money, describe(0)]), ("keep_alive",),
            ("time",), op("format_time", 1),
            ("time",),  # date.today() reads the clock too
            op("save_balance", [0, 1]), op("save_balance", [100.0, 133.0]),
            op("save_data", [date, "Stake", "Velmora", base_unit, 100.0, 20, 133.0, "Won", "1 s"]),
            ("Corvanto.send_email", describe(("Stake", "Lightning Roulette", "player@example.com", "Won", "USD",
                                              base_unit, 100.0, 133.0, 20, "1 s", "Velmora")),
             {"from_addr": "sender@example.com"}),
            ("run",),
        ])

    def test_host_values_reach_the_host_as_the_same_objects(self):
        class Pocket(int):
            pass

        class Chip(float):
            pass

        base_unit, chip, count, limit = 1.0, Chip(1.0), 1, 10.0
        pockets = {pocket: Pocket(pocket) for pocket in (17, 25, 34, 6, 27)}
        sections = lambda pocket: [pockets[25], pockets[17], pockets[34]] if pocket == 17 else [  # noqa: E731
            pockets[34], pockets[6], pockets[27]]
        raw = []
        table = ScriptedTable([pockets[17], pockets[6], pockets[27], pockets[6]], sections=sections,
                              combination=lambda stake: {chip: count}, max_bets=(limit,))
        real_call = table._call
        table._call = lambda name, args, kwargs=None: (raw.append((name, args)), real_call(name, args, kwargs))[1]
        play(STRATEGY, table, *arguments(base_unit=base_unit, goal=30))
        by_name = lambda name: [args for call, args in raw if call == name]  # noqa: E731
        self.assertIs(by_name("click_on_the_wheel")[0][2], pockets[17])
        self.assertIs(by_name("click_at_base_unit")[0][3], chip)
        self.assertIs(by_name("click_at_base_unit")[1][3], chip)  # the intersection bet's chip
        # The loser is the host's object; its neighbours come from the wheel order table.
        self.assertEqual([type(args[2]) for args in by_name("click_on_number")], [Pocket, int, int])
        self.assertIs(by_name("click_on_number")[0][2], pockets[6])
        self.assertIs(by_name("save_data")[0][0][3], base_unit)
        self.assertIs(by_name("send_email")[0][5], base_unit)

    def test_host_errors_reach_the_caller_unchanged_and_end_the_play(self):
        class HostError(Exception):
            pass

        for name, call in [("max_bets", 1), ("can_I_bet", 2), ("click_on_the_wheel", 1), ("result_check", 2),
                           ("format_time", 1), ("save_data", 1), ("send_email", 1)]:
            with self.subTest(operation=name):
                error = HostError(name)
                table = ScriptedTable([17, 25], fail={name: (call, error)})
                with self.assertRaises(HostError) as raised:
                    play(STRATEGY, table, *arguments(liveStats=False))
                self.assertIs(raised.exception, error)
                self.assertEqual(table.log[-1][0], "Corvanto." + name)

    def test_sender_address_is_read_at_every_play(self):
        senders = []
        for sender in ["first@example.com", "second@example.com", None, None]:
            table = ScriptedTable([17, 25])
            play(STRATEGY, table, *arguments(), from_addr=sender)
            senders.append(table.log[-1][2]["from_addr"])
        self.assertEqual(senders[:2], ["first@example.com", "second@example.com"])
        # Unset, it is the address the module was built with.
        self.assertEqual(senders[2], senders[3])
        self.assertRegex(senders[2], r".@.")

    def test_keywords_and_any_number_play_as_the_positional_call(self):
        positional = ScriptedTable([17, 6, 27, 13])
        play(STRATEGY, positional, *arguments(goal=30))
        keywords = ScriptedTable([17, 6, 27, 13])
        names = ("base_unit", "initial_balance", "goal", "max_loss", "number", "to_addr", "version", "liveStats")
        values = dict(zip(names, arguments(goal=30, number=object())[3:]))
        play(STRATEGY, keywords, *arguments()[:3], **dict(reversed(values.items())))
        self.assertEqual(keywords.log, positional.log)


INSTANT_ROULETTE = textwrap.dedent("""
    import sys, time
    import Corvanto, pyautogui
    def note(*words):
        print(*words, flush=True)  # os._exit does not flush
    for name in Corvanto.OPERATIONS:
        setattr(Corvanto, name, lambda *args, name=name: note("Corvanto", name))
    pyautogui.size = lambda: note("size")
    time.sleep = lambda seconds: note("sleep", seconds)
    import Velmora
    Velmora.Velmora_Strategy("Stake", "Instant Roulette", "USD", 1, 100, 20, 50, None, "a@b", "v", True)
    note("returned")
""")

TKINTER = textwrap.dedent("""
    def note(*words):
        print(*words, flush=True)
    made = []
    class Tk:
        def __init__(self):
            made.append(self)
            note("Tk")
        def withdraw(self):
            note("withdraw")
        def attributes(self, *args):
            note("attributes", *args)
        def destroy(self):
            note("destroy")
""")

MESSAGEBOX = textwrap.dedent("""
    import tkinter
    def showerror(title, message, **options):
        parent = options.pop("parent", None)
        over = "over the hidden window" if parent is tkinter.made[-1] else f"over {parent!r}"
        print("showerror", repr(title), repr(message), over, *options, flush=True)
""")


class InstantRoulette(unittest.TestCase):
    def test_refused_with_an_error_box_and_the_process_ends(self):
        import tempfile
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "tkinter"))
            for name, text in [("__init__.py", TKINTER), ("messagebox.py", MESSAGEBOX)]:
                with open(os.path.join(folder, "tkinter", name), "w") as file:
                    file.write(text)
            done = run_python(INSTANT_ROULETTE, path=(folder, MODULE_DIR, STAND_INS))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.splitlines(), [
            "Tk", "withdraw", "attributes -topmost True",
            "showerror 'Velmora' 'This strategy works only on live tables. ' over the hidden window",
            "sleep 1", "destroy",
        ])


if __name__ == "__main__":
    unittest.main()
