"""Plain Python renderings of the simulated game and the two estimators.

Tests compare the module against these, figure for figure and call for
call, and the benchmark measures the module against them.
"""

import random

import Corvanto
import Percentages


def Velmora_Simulator(base_unit, initial_balance, goal, max_loss):
    balance = initial_balance
    number_straights = 3
    bet_amount = round(3 * base_unit, 2)
    winning_numbers = [1, 2, 3]
    while balance >= (initial_balance - max_loss) + bet_amount and balance < initial_balance + goal:
        result = Percentages.spin_wheel()
        balance = balance - bet_amount
        if result in winning_numbers:
            balance = balance + 36 * round(bet_amount / number_straights, 2)
            number_straights = 3
            bet_amount = round(3 * base_unit, 2)
            winning_numbers = [1, 2, 3]
        elif number_straights < 12:
            number_straights += 3
            add_three_pockets(winning_numbers)
            bet_amount = bet_amount + round(3 * base_unit, 2)
        elif number_straights == 12:
            number_straights = 15
            add_three_pockets(winning_numbers)
            bet_amount = bet_amount + round(3 * base_unit, 2)
            bet_amount = round(2 * bet_amount, 2)
        else:
            bet_amount = round(2 * bet_amount, 2)
    return "yes" if balance >= initial_balance + goal else "no"


def add_three_pockets(winning_numbers):
    candidates = [pocket for pocket in range(37) if pocket not in winning_numbers]
    winning_numbers.extend(random.sample(candidates, 3))


def estimate(base_unit, initial_balance, goal, max_loss):
    result = 0
    repetition = 10000
    for _ in range(repetition):
        result += 1 if Velmora_Simulator(base_unit, initial_balance, goal, max_loss) == "yes" else 0
    return result * 100 / repetition


def Velmora_Percentage(base_unit, initial_balance, goal, max_loss):
    print("Please wait while calculating the probability ...")
    return estimate(base_unit, initial_balance, goal, max_loss)


def Velmora_Optimal_Base_Unit(casino, table, currency, initial_balance, goal, max_loss):
    print("Please wait while calculating the optimal base unit ...")
    percentages = []
    base_units = Corvanto.get_base_units(casino, table, currency)
    for candidate in base_units:
        if candidate <= goal and candidate <= initial_balance and candidate <= max_loss:
            percentages.append(estimate(candidate, initial_balance, goal, max_loss))
        else:
            percentages.append(0.0)
    max_percentage = max(percentages)
    index = percentages.index(max_percentage)
    return base_units[index], max_percentage
