"""A host's calls of both modules, as a type checker in strict mode sees
them against the stubs: first every operation called rightly, which must
draw no finding, then each called wrongly. A comment "# expect:" names, by
rule, the findings that the line after it must draw.
"""

import pathlib
from typing import Literal

import Add_strategy_Velmora
import Velmora


def right_calls() -> None:
    Velmora.Velmora_Strategy("Stake", "Roulette", "USD", 1, 100.0, 20, 50, None, "a@b.c",
                             "1.0", True)
    Velmora.Velmora_Strategy("Stake", "Roulette", "USD", base_unit=0.5, initial_balance=100, goal=20,
                             max_loss=50, number=7, to_addr="a@b.c", version=2, liveStats=0)
    answer: Literal["yes", "no"] = Velmora.Velmora_Simulator(max_loss=50, goal=20, initial_balance=100, base_unit=1)
    if answer == "yes":
        print("won")
    share: float = Velmora.Velmora_Percentage(1, 100, 20, 50.5)
    unit, percentage = Velmora.Velmora_Optimal_Base_Unit("Stake", "Roulette", "USD", 100, 20, 50)
    print(share, unit + percentage)

    code: str = Add_strategy_Velmora.code1
    page: str = Add_strategy_Velmora.file_path_html
    folder: str = Add_strategy_Velmora.base_path
    Add_strategy_Velmora.add_code_after_line(page, code, "<select>")
    Add_strategy_Velmora.add_code_after_two_lines(pathlib.Path(folder, "index.html"), code, "<select>")
    Add_strategy_Velmora.add_code_after_three_lines(page.encode(), code_to_add=code, target_line="<select>")


def wrong_calls() -> None:
    # expect: reportArgumentType
    Velmora.Velmora_Strategy("Stake", "Roulette", "USD", "1", 100, 20, 50, None, "a@b.c", "1.0", True)
    # expect: reportCallIssue
    Velmora.Velmora_Strategy("Stake", "Roulette", "USD", 1, 100, 20, 50, None, "a@b.c", "1.0")
    # expect: reportCallIssue, reportCallIssue
    Velmora.Velmora_Simulator(1, 100, 20, max_los=50)
    # expect: reportCallIssue
    Velmora.Velmora_Simulator(1, 100, 20, 50, goal=20)
    # expect: reportUnnecessaryComparison
    if Velmora.Velmora_Simulator(1, 100, 20, 50) == "maybe":
        print("never")
    # expect: reportCallIssue
    Velmora.Velmora_Percentage(1, 100, 20, 50, 7)
    # expect: reportAssignmentType
    share: str = Velmora.Velmora_Percentage(1, 100, 20, 50)
    # expect: reportAssignmentType
    triple: tuple[float, float, float] = Velmora.Velmora_Optimal_Base_Unit("Stake", "Roulette", "USD", 1, 2, 3)
    # expect: reportArgumentType
    Velmora.Velmora_Optimal_Base_Unit("Stake", "Roulette", "USD", None, 20, 50)

    # expect: reportArgumentType
    Add_strategy_Velmora.add_code_after_line(3, Add_strategy_Velmora.code1, "<select>")
    # expect: reportCallIssue
    Add_strategy_Velmora.add_code_after_two_lines("index.html", "<option>A</option>\n")
    # expect: reportArgumentType
    Add_strategy_Velmora.add_code_after_three_lines("index.html", "<option>A</option>\n", b"<select>")
    # expect: reportAssignmentType
    length: int = Add_strategy_Velmora.base_path
    # expect: reportOperatorIssue
    if Add_strategy_Velmora.code1 > 1:
        print("never")
    # expect: reportAttributeAccessIssue, reportUnknownMemberType
    if Add_strategy_Velmora.anchor:
        print("no such attribute")
    print(share, triple, length)
