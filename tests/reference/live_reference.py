"""Plain Python rendering of live play, from the table check to the report.

Tests play it and the module on the same scripted tables and compare
every host call, pause and chart call.
"""

import datetime
import math
import os
import time
import tkinter
import tkinter.messagebox

import Corvanto
import Live_Graph
import pyautogui

DEFAULT_FROM_ADDR = "velmora@localhost"

WHEEL = [0, 32, 15, 19, 4, 21, 2, 25, 17, 34, 6, 27, 13, 36, 11, 30, 8, 23, 10, 5, 24, 16, 33, 1, 20, 14, 31, 9,
         22, 18, 29, 7, 28, 12, 35, 3, 26]


def wheel_position(result):
    for position, pocket in enumerate(WHEEL):
        if pocket == result:
            return position
    raise ValueError(f"Velmora_Strategy(): the winning pocket {result!r} is not on the wheel")


def Velmora_Strategy(casino, table, currency, base_unit, initial_balance, goal, max_loss, number, to_addr, version,
                     liveStats):
    if table == "Instant Roulette":
        root = tkinter.Tk()
        root.withdraw()
        root.attributes("-topmost", True)
        tkinter.messagebox.showerror("Velmora", "This strategy works only on live tables. ", parent=root)
        time.sleep(1)
        root.destroy()
        os._exit(0)
        return None

    start = time.time()
    screen_width, screen_height = pyautogui.size()
    initial_balance = round(initial_balance, 2)
    balance = initial_balance
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)
    max_bets = Corvanto.max_bets(casino, table)
    max_straight_up = max_bets[0]
    number_straights = 3
    bet_amount = round(3 * base_unit, 2)
    spin = 1
    first_round = True
    intersection = False
    repeat = False
    double = False
    add_results1 = True
    spins = []
    balances = []
    winning_numbers = []
    results = []
    results1 = []
    wheel = list(WHEEL)
    mute_called = False
    message_told = False
    live_graph = None
    unit_counts_dict = None
    base_unit_1 = None

    while Corvanto.is_light(casino, table):
        if not mute_called:
            Corvanto.mute(casino, table)
            mute_called = True
        if not message_told:
            Corvanto.speak_message()
            time.sleep(7)
            Corvanto.speak_message()
            message_told = True

    if Corvanto.can_I_bet(casino, table):
        time.sleep(0.01)
        Corvanto.click_at(screen_width / 2, screen_height / 2)
        Corvanto.adjust_length_section(casino, table, 3)

    if liveStats:
        live_graph = Live_Graph.LiveGraph("Live Stats", "Velmora", "assets/Corvanto_logo.ico", initial_balance)
        live_graph.update_graph("Velmora", [0], [initial_balance], 0)
        live_graph.keep_alive()

    while (balance >= (initial_balance - max_loss) + bet_amount and balance < initial_balance + goal
           and round(bet_amount / number_straights, 2) <= max_straight_up):
        if bet_amount == 0 and round(6 * base_unit, 2) == 0:
            raise ValueError(f"Velmora_Strategy(): every bet is 0 at base_unit {base_unit!r} (round(3 * base_unit, 2) "
                             "and round(6 * base_unit, 2) are 0), so no spin could change the balance and the play "
                             "would never end; the smallest base unit that plays is 0.0008333333333333334")

        if Corvanto.can_I_bet(casino, table):
            spins.append(spin - 1)
            balances.append(balance)
            if liveStats:
                live_graph.update_graph("Velmora", spins, balances, bet_amount)
                live_graph.keep_alive()

            if first_round:
                result = Corvanto.result_check(casino, table, 1)
                results.append(result)
                results1.append(result)
                winning_numbers.extend(list(Corvanto.wheel_sections(result, 3)))
            if first_round or (not repeat and not intersection):
                unit_counts_dict = Corvanto.find_best_combination(casino, table, currency,
                                                                  round(bet_amount / number_straights, 2), version)
                for unit, count in unit_counts_dict.items():
                    base_unit_1 = unit
                    Corvanto.click_at_base_unit(casino, table, currency, unit, balance, initial_balance, version)
                    for number in results:
                        for _ in range(count):
                            Corvanto.click_on_the_wheel(casino, table, number)
                            time.sleep(0.1)
                first_round = False
            elif repeat:
                Corvanto.click_at_repeat(casino, table, initial_balance, version)
                time.sleep(0.5 if casino == "Stake_us" else 0.2)
                if double:
                    Corvanto.click_at_double(casino, table, initial_balance, version)
                    time.sleep(0.2)
            else:
                if base_unit_1 is None:
                    raise RuntimeError("Velmora_Strategy(): no chip to bet the covered pockets with: every chip "
                                       "combination find_best_combination() gave in this play was empty")
                Corvanto.click_at_base_unit(casino, table, currency, base_unit_1, balance, initial_balance, version)
                time.sleep(0.01)
                for number in results[:len(results1)]:
                    Corvanto.click_on_the_wheel(casino, table, number)
                    time.sleep(0.1)
                for number in winning_numbers[3 * len(results1):]:
                    Corvanto.click_on_number(casino, table, number)
                    time.sleep(0.1)
                k = round(bet_amount / (number_straights * base_unit_1), 2)
                # 2**m chips a pocket are m doublings of one chip.
                mantissa, exponent = math.frexp(k)
                for doubling in range(exponent - 1 if k >= 2 and mantissa == 0.5 else 0):
                    if doubling:
                        time.sleep(0.5 if casino == "Stake_us" else 0.2)
                    Corvanto.click_at_double(casino, table, initial_balance, version)
            balance = round(balance - bet_amount, 2)

        if Corvanto.bet_time_closed(casino, table):
            if Corvanto.can_I_bet(casino, table):
                spin = spin + 1
                result = Corvanto.result_check(casino, table, 1)
                if result in winning_numbers:
                    results = [result]
                    results1 = [result]
                    balance = round(balance + 36 * round(bet_amount / number_straights, 2), 2)
                    number_straights = 3
                    bet_amount = round(3 * base_unit, 2)
                    repeat = False
                    double = False
                    intersection = False
                    add_results1 = True
                    three_numbers = list(Corvanto.wheel_sections(result, 3))
                    winning_numbers = list(three_numbers)
                elif number_straights <= 15:
                    if number_straights < 12:
                        number_straights = number_straights + 3
                        bet_amount = bet_amount + round(3 * base_unit, 2)
                    elif number_straights == 12:
                        number_straights = 15
                        bet_amount = bet_amount + round(3 * base_unit, 2)
                        bet_amount = round(2 * bet_amount, 2)
                    else:
                        number_straights = 18
                        bet_amount = bet_amount + round(6 * base_unit, 2)
                        bet_amount = round(2 * bet_amount, 2)
                    repeat = False
                    double = False
                    three_numbers = list(Corvanto.wheel_sections(result, 3))
                    intersection_lst = [number for number in three_numbers if number in winning_numbers]
                    if intersection_lst:
                        add_results1 = False
                        intersection = True
                        repeat = False
                        double = False
                        winning_numbers.append(result)
                        position = wheel_position(result)
                        number_1 = wheel[(position + 1) % 37]
                        while number_1 in winning_numbers:
                            number_1 = wheel[(wheel.index(number_1) + 1) % 37]
                        winning_numbers.append(number_1)
                        number_2 = wheel[(position - 1) % 37]
                        while number_2 in winning_numbers:
                            number_2 = wheel[(wheel.index(number_2) - 1) % 37]
                        winning_numbers.append(number_2)
                    else:
                        winning_numbers.extend(three_numbers)
                    results.append(result)
                    if add_results1:
                        results1.append(result)
                else:
                    repeat = True
                    double = True
                    bet_amount = round(2 * bet_amount, 2)

        time.sleep(1)

    spins.append(spin - 1)
    balances.append(balance)
    if liveStats:
        live_graph.update_graph("Velmora", spins, balances, 0)
        live_graph.keep_alive()

    if balance >= initial_balance + goal:
        outcome = "Won"
    elif balance < (initial_balance - max_loss) + round(bet_amount, 2) and balance != initial_balance:
        outcome = "Lost"
    elif round(bet_amount / number_straights, 2) > max_straight_up:
        outcome = "Table Limit"
    else:
        outcome = "Tied"

    end = time.time()
    total_time = Corvanto.format_time(int(end - start))
    current_date = datetime.date.today()
    formatted_date = current_date.strftime("%d/%m/%Y")
    Corvanto.save_balance(spins)
    Corvanto.save_balance(balances)
    Corvanto.save_data([formatted_date, casino, "Velmora", base_unit, initial_balance, goal, balance, outcome,
                        total_time])
    Corvanto.send_email(casino, table, to_addr, outcome, currency, base_unit, initial_balance, balance, goal,
                        total_time, "Velmora", from_addr=os.environ.get("VELMORA_FROM_ADDR", DEFAULT_FROM_ADDR))
    if liveStats:
        live_graph.run()
    return None
