"""The virtual table, the virtual clock and the chart stand-in, and whole sessions played on them."""

import json
import os
import random
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

import Corvanto
import Live_Graph
import Velmora
from support import MODULE_DIR
from virtual_clock import VirtualClock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "session"))
import live_session  # noqa: E402

CT = ("Stake", "Lightning Roulette")


def open_window(table, clock):
    """Polls once a second, as a player's loop does, until a window is open."""
    while not table.can_I_bet(*CT):
        clock.sleep(1)


class Windows(unittest.TestCase):
    def test_a_round_opens_takes_the_bet_closes_and_shows_its_pocket(self):
        clock = VirtualClock()
        table = Corvanto.VirtualTable(seed=4, clock=clock, window_seconds=10, spin_seconds=5)
        open_window(table, clock)
        current, _ = table._position()
        table.click_at_base_unit(*CT, "USD", 1, 100, 100, "v")
        table.click_on_number(*CT, 17)
        self.assertFalse(table.can_I_bet(*CT))  # this window has its bet

        self.assertTrue(table.bet_time_closed(*CT))  # waits for the close
        closes = table.opened_at + current * 15 + 10
        self.assertEqual(clock.now, closes)
        table.click_on_number(*CT, 20)  # too late
        self.assertFalse(table.bet_time_closed(*CT))

        self.assertTrue(table.can_I_bet(*CT))  # waits for the next window
        self.assertEqual(clock.now, closes + 5)
        self.assertEqual(table.result_check(*CT, 1), table.pockets[current + 1])
        self.assertEqual([accepted for *_, accepted in table.clicks], [True, True, False])
        won = table.pockets[current + 1] == 17
        self.assertEqual(table.net_cents, 3500 if won else -100)

    def test_without_a_bet_nothing_waits(self):
        clock = VirtualClock()
        table = Corvanto.VirtualTable(seed=4, clock=clock)
        for _ in range(60):
            self.assertFalse(table.bet_time_closed(*CT))
            table.can_I_bet(*CT)
            clock.sleep(1)
        self.assertEqual(clock.elapsed, 60)

    def test_spins_come_from_the_table_seed_alone(self):
        state = random.getstate()
        first = Corvanto.VirtualTable(seed=11, clock=VirtualClock())
        second = Corvanto.VirtualTable(seed=11, clock=VirtualClock())
        self.assertEqual([first._pocket(n) for n in range(50)], [second._pocket(n) for n in range(50)])
        self.assertNotEqual([first._pocket(n) for n in range(50)],
                            [Corvanto.VirtualTable(seed=12, clock=VirtualClock())._pocket(n) for n in range(50)])
        self.assertEqual(random.getstate(), state)


class Chips(unittest.TestCase):
    def test_sections_are_a_pocket_and_its_wheel_neighbours(self):
        table = Corvanto.VirtualTable(clock=VirtualClock())
        for pocket, section in [(17, [25, 17, 34]), (0, [26, 0, 32]), (26, [3, 26, 0])]:
            self.assertEqual(table.wheel_sections(pocket, 3), section)

    def test_a_stake_is_split_into_the_fewest_chips(self):
        table = Corvanto.VirtualTable(clock=VirtualClock())
        for stake, chips in [(7.3, {5: 1, 2: 1, 0.1: 3}), (4, {2: 2}), (0.3, {0.1: 3}), (0.05, {}),
                             (1000, {500: 2})]:
            with self.subTest(stake=stake):
                self.assertEqual(table.find_best_combination(*CT, "USD", stake, "v"), chips)

    def test_racetrack_repeat_double_and_the_limit(self):
        clock = VirtualClock()
        table = Corvanto.VirtualTable(seed=2, clock=clock, max_bets=(4, 100))
        self.assertEqual(table.max_bets(*CT), [4, 100])
        open_window(table, clock)
        table.click_at_base_unit(*CT, "USD", 1, 100, 100, "v")
        table.click_on_the_wheel(*CT, 17)
        table.click_at_double(*CT, 100, "v")
        table.click_at_double(*CT, 100, "v")
        table.click_at_double(*CT, 100, "v")  # 8 on a pocket is above the limit of 4
        current, _ = table._position()
        self.assertEqual(table.bets[current], {25: 400, 17: 400, 34: 400})
        self.assertEqual(table.clicks[-1][2], False)

        table.bet_time_closed(*CT)
        table.can_I_bet(*CT)
        table.click_at_repeat(*CT, 100, "v")
        self.assertEqual(table.bets[current + 1], {25: 400, 17: 400, 34: 400})


class Report(unittest.TestCase):
    def test_report_is_written_into_the_session_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            table = Corvanto.VirtualTable(clock=VirtualClock(), session_dir=folder)
            table.save_balance([0, 1, 2])
            table.save_balance([100, 97, 133.0])
            record = ["14/11/2023", "Stake", "Velmora", 1, 100, 20, 133.0, "Won", table.format_time(3725)]
            table.save_data(record)
            table.send_email(*CT, "player@example.com", "Won", "USD", 1, 100, 133.0, 20, "01:02:05", "Velmora",
                             from_addr="velmora@example.com")
            self.assertEqual(sorted(os.listdir(folder)),
                             ["save_balance_1.json", "save_balance_2.json", "save_data.json", "send_email.eml"])
            with open(table.files["save_balance_2.json"]) as file:
                self.assertEqual(json.load(file), [100, 97, 133.0])
            with open(table.files["save_data.json"]) as file:
                self.assertEqual(json.load(file), {
                    "date": "14/11/2023", "casino": "Stake", "strategy": "Velmora", "base_unit": 1,
                    "initial_balance": 100, "goal": 20, "final_balance": 133.0, "outcome": "Won",
                    "total_time": "01:02:05"})
            with open(table.files["send_email.eml"]) as file:
                mail = file.read()
        self.assertIn("From: velmora@example.com\n", mail)
        self.assertIn("To: player@example.com\n", mail)
        self.assertIn("Final balance: 133.0\n", mail)

    def test_chart_is_drawn_as_svg_on_run(self):
        with tempfile.TemporaryDirectory() as folder:
            Live_Graph.configure(folder)
            try:
                chart = Live_Graph.LiveGraph("Live Stats", "Velmora", "icon", 100)
                chart.update_graph("Velmora", [0], [100], 0)
                chart.update_graph("Velmora", [0, 1, 2], [100, 97, 133.0], 0)
                chart.run()
            finally:
                Live_Graph.configure(None)
            svg = ElementTree.parse(chart.path).getroot()
        namespace = {"svg": "http://www.w3.org/2000/svg"}
        points = svg.find("svg:polyline", namespace).get("points").split()
        self.assertEqual(len(points), 3)
        heights = [float(point.split(",")[1]) for point in points]
        self.assertLess(heights[2], heights[0])  # 133 is drawn above 100
        self.assertLess(heights[0], heights[1])

    def test_chart_marks_where_the_play_stopped_and_why(self):
        namespace = {"svg": "http://www.w3.org/2000/svg"}
        cases = [
            (None, "Stopped at spin 3, balance 74"),
            ("Lost", "Lost at spin 3, balance 74: the next bet would have taken the balance below the loss floor"),
            ("Won", "Won at spin 3, balance 74: the balance reached the goal"),
        ]
        for outcome, note in cases:
            with self.subTest(outcome=outcome), tempfile.TemporaryDirectory() as folder:
                Live_Graph.configure(folder, goal=30, max_loss=150,
                                     outcome=None if outcome is None else lambda outcome=outcome: outcome)
                try:
                    chart = Live_Graph.LiveGraph("Live Stats", "Velmora", "icon", 200)
                    chart.update_graph("Velmora", [0, 1, 2, 3], [200, 197, 146, 74.0], 0)
                    chart.run()
                finally:
                    Live_Graph.configure(None)
                svg = ElementTree.parse(chart.path).getroot()
                last = svg.find("svg:polyline", namespace).get("points").split()[-1].split(",")
                line, dot = svg.find("svg:line[@class='stop']", namespace), svg.find("svg:circle", namespace)
                self.assertEqual([line.get("x1"), line.get("x2"), dot.get("cx"), dot.get("cy")],
                                 [last[0], last[0], last[0], last[1]])
                self.assertEqual(svg.find("svg:text[@class='stop']", namespace).text, note)


    def test_each_point_names_its_spin_balance_and_bet_and_the_last_spin_has_a_tick(self):
        namespace = {"svg": "http://www.w3.org/2000/svg"}
        # As a play hands them over: the first point on lists of its own, then
        # the play's lists, grown by one point per update, with the bet it
        # places next; the last point with a bet of 0.
        updates = [(0, 100, 30), (1, 70, 60), (2, 130, 30), (3, 112.5, 0)]
        for last in (3, 31):  # 31: also a round tick near the last spin, left out
            with self.subTest(last_spin=last), tempfile.TemporaryDirectory() as folder:
                Live_Graph.configure(folder)
                try:
                    chart = Live_Graph.LiveGraph("Live Stats", "Velmora", "icon", 100)
                    chart.update_graph("Velmora", [0], [100], 0)
                    spins, balances = [], []
                    for spin, balance, bet in updates[:-1] + [(last, *updates[-1][1:])]:
                        spins.append(spin)
                        balances.append(balance)
                        chart.update_graph("Velmora", spins, balances, bet)
                    chart.run()
                finally:
                    Live_Graph.configure(None)
                svg = ElementTree.parse(chart.path).getroot()
                markers = svg.findall("svg:g[@class='points']/svg:circle", namespace)
                self.assertEqual([marker.find("svg:title", namespace).text for marker in markers],
                                 ["Spin 0: balance 100, bet 30", "Spin 1: balance 70, bet 60",
                                  "Spin 2: balance 130, bet 30", f"Spin {last}: balance 112.5, bet 0"])
                points = svg.find("svg:polyline", namespace).get("points").split()
                self.assertEqual([f"{marker.get('cx')},{marker.get('cy')}" for marker in markers], points)
                tick = svg.find("svg:line[@class='last-spin']", namespace)
                tick_label = svg.find("svg:text[@class='last-spin']", namespace)
                stop = svg.find("svg:line[@class='stop']", namespace)
                self.assertEqual((tick.get("x1"), tick_label.get("x"), tick_label.text),
                                 (stop.get("x1"), stop.get("x1"), str(last)))
                # No other tick label sits on top of it.
                for text in svg.findall("svg:text", namespace):
                    if text is not tick_label and text.get("y") == tick_label.get("y"):
                        self.assertGreaterEqual(abs(float(text.get("x")) - float(tick_label.get("x"))),
                                                Live_Graph.LABEL_GAP, text.text)


class Clock(unittest.TestCase):
    def test_pauses_are_kept_and_the_real_functions_come_back(self):
        real_sleep, real_time = time.sleep, time.time
        clock = VirtualClock(start=50.0)
        with clock.installed():
            time.sleep(0.1)
            time.sleep(7)
            self.assertEqual(time.time(), 57.1)
        self.assertEqual(clock.pauses, [0.1, 7])
        self.assertIs(time.sleep, real_sleep)
        self.assertIs(time.time, real_time)


class Sessions(unittest.TestCase):
    def test_the_play_keeps_the_same_account_as_the_table(self):
        # With chips worth a base unit, every bet the play debits is what the table took.
        idle_passes = 0
        for base_unit in [1, 0.1, 0.5, 2, 5]:
            for seed in range(12):
                with self.subTest(base_unit=base_unit, seed=seed):
                    clock = VirtualClock()
                    table = Corvanto.configure(seed=seed, clock=clock, light_polls=seed % 3)
                    with clock.installed():
                        Velmora.Velmora_Strategy("Stake", "Lightning Roulette", "USD", base_unit, 1000,
                                                 30 * base_unit, 150 * base_unit, None, "a@b", "v", False)
                    record = next(arguments[0] for name, arguments, *_ in table.calls if name == "save_data")
                    self.assertAlmostEqual(record[6], 1000 + table.net_cents / 100, places=6)
                    self.assertFalse([click for click in table.clicks if not click[2]])
                    # No bet is left on the table when the play ends.
                    self.assertEqual(table.unsettled, [])
                    idle_passes += clock.pauses.count(1) - len(table.bets)
        self.assertGreater(idle_passes, 0)  # passes before a window opened

    def test_session_summary_and_files(self):
        with tempfile.TemporaryDirectory() as folder:
            summary = live_session.run(MODULE_DIR, folder)
            paths = summary["paths"]
            self.assertEqual(sorted(os.path.basename(path) for path in paths.values()),
                             sorted(os.listdir(folder)))
            with open(paths["record"]) as file:
                record = json.load(file)
            with open(paths["spins"]) as file:
                spins = json.load(file)
            with open(paths["clicks"]) as file:
                clicks = json.load(file)
            chart = ElementTree.parse(paths["chart"]).getroot()
        self.assertIn(summary["outcome"], ["Won", "Lost", "Table Limit", "Tied"])
        self.assertEqual([summary["outcome"], summary["final_balance"], summary["total_time"]],
                         [record["outcome"], record["final_balance"], record["total_time"]])
        # The chart names the stored outcome at the spin where the play stopped.
        note = chart.find("{http://www.w3.org/2000/svg}text[@class='stop']").text
        self.assertTrue(note.startswith(f"{summary['outcome']} at spin {summary['spins']}, "), note)
        # Every click names its arguments by the operation's parameters.
        self.assertGreater(len(clicks), 0)
        for click in clicks:
            self.assertEqual(sorted(click), ["accepted", "arguments", "operation"])
        pockets = [click["arguments"]["pocket"] for click in clicks if click["operation"] == "click_on_the_wheel"]
        self.assertTrue(pockets and all(pocket in Corvanto.WHEEL for pocket in pockets), pockets)
        self.assertEqual(summary["final_balance"], summary["table_balance"])
        self.assertEqual(summary["spins"], spins[-1])
        self.assertGreater(summary["spins"], 0)
        self.assertGreaterEqual(summary["virtual_seconds"], summary["spins"])  # a pause of 1 s per pass at least


if __name__ == "__main__":
    unittest.main()
