"""Stand-in for the host's Live_Graph module (the live balance chart)."""


class LiveGraph:
    def __init__(self, window_title, strategy, icon, initial_balance):
        self.window_title = window_title
        self.strategy = strategy
        self.icon = icon
        self.initial_balance = initial_balance
        self.points = []

    def update_graph(self, title, spins, balances, total_bet):
        self.points.append((title, list(spins), list(balances), total_bet))

    def keep_alive(self):
        pass

    def run(self):
        pass
