# Type stubs of the Velmora strategy module: its four entry points, the whole
# surface a host calls. Every parameter is required and may be given by
# position or by keyword; amounts are int or float.
from typing import Literal

# The release, as CHANGELOG.md names it.
__version__: str

def Velmora_Strategy(
    casino: str,
    table: str,
    currency: str,
    base_unit: float,
    initial_balance: float,
    goal: float,
    max_loss: float,
    number: object,
    to_addr: str,
    version: object,
    liveStats: object,
) -> None: ...
def Velmora_Simulator(
    base_unit: float, initial_balance: float, goal: float, max_loss: float
) -> Literal["yes", "no"]: ...
def Velmora_Percentage(base_unit: float, initial_balance: float, goal: float, max_loss: float) -> float: ...
def Velmora_Optimal_Base_Unit(
    casino: str, table: str, currency: str, initial_balance: float, goal: float, max_loss: float
) -> tuple[float, float]: ...
