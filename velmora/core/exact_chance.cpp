// The exact chance of a simulated game: its cycle starts found from the
// initial balance, then solved group by group, the groups that others lead
// to first.
#include "exact_chance.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "cycle_table.hpp"
#include "stake_schedule.hpp"

namespace velmora::core {

namespace {

constexpr double pocket_count = 37.0;
// The pause is called once per this many states explored or cycle starts solved.
constexpr std::size_t steps_per_pause = 4096;
// A group of cycle starts that lead back to one another is swept until no
// figure moves by more than this share of itself (or of 1), or until it has
// cost this many evaluations per state of the limit.
constexpr double settled_share = 1e-15;
constexpr std::size_t sweeps_per_state = 8;
constexpr std::size_t max_starts = std::numeric_limits<std::uint32_t>::max();

// What the ends of a game add to the figures, each weighted by its probability.
struct Figures {
    double success = 0.0;
    double final_balance = 0.0;
    double spins = 0.0;
};

// A win of a cycle: the cycle start it leads to. 16 bytes: there is one
// per state that spins.
struct Win {
    std::uint32_t to = 0;
    std::uint32_t spins = 0;   // the cycle's spins, the win included
    double probability = 0.0;  // of the losses before it and of the win
};

struct CycleStart {
    Amount balance;
    Figures ends;  // the game's ends inside the cycle
    std::uint32_t first_win = 0;
    std::uint32_t win_count = 0;
};

class ChanceGraph {
public:
    ChanceGraph(const GameAmounts& game, std::size_t state_limit, const std::function<void()>& pause)
        : m_target(game.initial_balance + game.goal),
          m_loss_floor(game.initial_balance - game.max_loss),
          m_cycle(game.base_unit, m_loss_floor),
          m_state_limit(state_limit),
          m_pause(pause) {}

    // The test before every spin, as the game makes it at `losses` losses in
    // a row; a stop there whose threshold left the amount range raises its
    // error, as the game's does.
    [[nodiscard]] bool goes_on(Amount balance, std::size_t losses) const {
        if (balance.to_double() >= m_cycle.at(losses).threshold && balance < m_target) {
            return true;
        }
        m_cycle.threshold_error(losses);
        return false;
    }
    [[nodiscard]] bool reached(Amount balance) const { return balance >= m_target; }
    [[nodiscard]] bool without_bounds() const { return core::without_bounds(m_target, m_loss_floor); }
    [[nodiscard]] std::size_t states() const noexcept { return m_states; }

    // Walks every cycle from the initial balance on; false when the states
    // pass the limit.
    bool explore(Amount initial_balance) {
        start_of(initial_balance);
        for (std::size_t next = 0; next < m_starts.size(); ++next) {
            if (!walk_cycle(next)) {
                return false;
            }
        }
        return true;
    }

    // The figures of the game from the initial balance; false when a group
    // did not settle.
    bool solve(Figures& figures);

private:
    void step() {
        if (++m_steps % steps_per_pause == 0) {
            m_pause();
        }
    }

    // The cycle start at `balance`, found or added.
    std::uint32_t start_of(Amount balance) {
        // Adding 0.0 makes -0.0 the key of 0.0: the two compare equal.
        const auto key = std::bit_cast<std::uint64_t>(balance.to_double() + 0.0);
        const auto [found, added] = m_index.try_emplace(key, static_cast<std::uint32_t>(m_starts.size()));
        if (added) {
            m_starts.push_back({balance, {}, 0, 0});
        }
        return found->second;
    }

    // One cycle from its start: the game's stop before a spin ends it, a
    // win starts a new cycle, a loss grows the stake. The cycle starts that
    // its wins lead to are added behind the others.
    bool walk_cycle(std::size_t start) {
        Amount balance = m_starts[start].balance;
        Figures ends;
        const auto first_win = static_cast<std::uint32_t>(m_wins.size());
        double reach = 1.0;  // the probability of the losses so far
        for (std::size_t losses = 0;; losses = m_cycle.after_loss(losses)) {
            // Cycle starts are numbered in 32 bits; a limit beyond that is
            // met at its end.
            if (++m_states > m_state_limit || m_starts.size() >= max_starts) {
                return false;
            }
            step();
            if (!goes_on(balance, losses)) {
                if (reach > 0.0) {
                    ends.success += reached(balance) ? reach : 0.0;
                    ends.final_balance += reach * balance.to_double();
                    ends.spins += reach * static_cast<double>(losses);
                }
                break;
            }
            const CycleTable::Step& step = m_cycle.at(losses);
            const double wins = step.stake.number_straights / pocket_count;
            const Amount after_spin = balance - step.stake.bet_amount;
            const std::uint32_t to = start_of(after_spin + step.payout);
            m_wins.push_back({to, static_cast<std::uint32_t>(losses + 1), reach * wins});
            reach *= 1.0 - wins;
            balance = after_spin;
        }
        CycleStart& cycle = m_starts[start];
        cycle.ends = ends;
        cycle.first_win = first_win;
        cycle.win_count = static_cast<std::uint32_t>(m_wins.size()) - first_win;
        return true;
    }

    // The figures of a cycle start from those of the starts its wins lead to.
    [[nodiscard]] Figures evaluate(const CycleStart& cycle, const std::vector<Figures>& figures) const {
        Figures sum = cycle.ends;
        for (std::uint32_t i = cycle.first_win; i < cycle.first_win + cycle.win_count; ++i) {
            const Win& win = m_wins[i];
            const Figures& then = figures[win.to];
            sum.success += win.probability * then.success;
            sum.final_balance += win.probability * then.final_balance;
            sum.spins += win.probability * (static_cast<double>(win.spins) + then.spins);
        }
        return sum;
    }

    bool solve_group(const std::vector<std::uint32_t>& group, std::vector<Figures>& figures);

    Amount m_target;
    Amount m_loss_floor;
    CycleTable m_cycle;  // the stakes of a cycle, by losses in a row
    std::size_t m_state_limit;
    const std::function<void()>& m_pause;
    std::vector<CycleStart> m_starts;
    std::vector<Win> m_wins;  // each cycle start's wins together, in the order of the starts
    std::unordered_map<std::uint64_t, std::uint32_t> m_index;  // balance's bits -> cycle start
    std::size_t m_states = 0;
    std::size_t m_steps = 0;
    std::size_t m_evaluations = 0;
};

bool ChanceGraph::solve_group(const std::vector<std::uint32_t>& group, std::vector<Figures>& figures) {
    const CycleStart& only = m_starts[group.front()];
    const bool returns_to_itself =
        group.size() > 1 || std::any_of(m_wins.begin() + only.first_win,
                                        m_wins.begin() + only.first_win + only.win_count,
                                        [&](const Win& win) { return win.to == group.front(); });
    if (!returns_to_itself) {
        step();
        figures[group.front()] = evaluate(only, figures);
        return true;
    }
    // Gauss-Seidel sweeps from 0: every figure of an ending game is a sum of
    // the same terms, so they settle at the solution of the group's system.
    const auto moved = [](double before, double after) {
        return std::fabs(after - before) > settled_share * std::max(1.0, std::fabs(after));
    };
    const std::size_t budget = m_state_limit * sweeps_per_state;
    for (;;) {
        bool settled = true;
        for (const std::uint32_t start : group) {
            step();
            const Figures before = figures[start];
            const Figures after = evaluate(m_starts[start], figures);
            settled = settled && !moved(before.success, after.success) &&
                      !moved(before.final_balance, after.final_balance) && !moved(before.spins, after.spins);
            figures[start] = after;
        }
        if (settled) {
            return true;
        }
        m_evaluations += group.size();
        if (m_evaluations > budget) {
            return false;
        }
    }
}

// Tarjan's strongly connected components, without recursion: a group is
// complete when the walk leaves its first cycle start, and by then every
// group it leads to is solved.
bool ChanceGraph::solve(Figures& result) {
    constexpr std::uint32_t unseen = std::numeric_limits<std::uint32_t>::max();
    const std::size_t count = m_starts.size();
    std::vector<Figures> figures(count);
    std::vector<std::uint32_t> order(count, unseen);
    std::vector<std::uint32_t> low(count, 0);
    std::vector<bool> open(count, false);
    std::vector<std::uint32_t> pending;
    struct Frame {
        std::uint32_t start;
        std::uint32_t next_win;
    };
    std::vector<Frame> frames;
    std::vector<std::uint32_t> group;
    std::uint32_t seen = 0;

    const auto enter = [&](std::uint32_t start) {
        order[start] = low[start] = seen++;
        pending.push_back(start);
        open[start] = true;
        frames.push_back({start, 0});
    };
    enter(0);
    while (!frames.empty()) {
        Frame& frame = frames.back();
        const CycleStart& cycle = m_starts[frame.start];
        if (frame.next_win < cycle.win_count) {
            const std::uint32_t to = m_wins[cycle.first_win + frame.next_win++].to;
            if (order[to] == unseen) {
                enter(to);
            } else if (open[to]) {
                low[frame.start] = std::min(low[frame.start], order[to]);
            }
            continue;
        }
        const std::uint32_t start = frame.start;
        frames.pop_back();
        if (!frames.empty()) {
            low[frames.back().start] = std::min(low[frames.back().start], low[start]);
        }
        if (low[start] != order[start]) {
            continue;
        }
        group.clear();
        std::uint32_t member = 0;
        do {
            member = pending.back();
            pending.pop_back();
            open[member] = false;
            group.push_back(member);
        } while (member != start);
        if (!solve_group(group, figures)) {
            return false;
        }
    }
    result = figures.front();
    return true;
}

}  // namespace

ExactChance exact_chance(const GameAmounts& game, std::size_t state_limit, const std::function<void()>& pause) {
    ChanceGraph graph(game, state_limit, pause);
    ExactChance chance;
    // A game that stops before its first spin is one state, and no refusal:
    // the game makes its refusals only as it takes that spin.
    if (!graph.goes_on(game.initial_balance, 0)) {
        chance.states = 1;
        chance.success = graph.reached(game.initial_balance) ? 1.0 : 0.0;
        chance.final_balance = game.initial_balance.to_double();
        return chance;
    }
    if (simulated_bets_stay_zero(game.base_unit)) {
        chance.answer = ExactChance::Answer::bets_stay_zero;
        return chance;
    }
    if (graph.without_bounds()) {
        chance.answer = ExactChance::Answer::without_bounds;
        return chance;
    }
    if (!graph.explore(game.initial_balance)) {
        chance.answer = ExactChance::Answer::too_many_states;
        chance.states = state_limit;
        return chance;
    }
    chance.states = graph.states();
    Figures figures;
    if (!graph.solve(figures)) {
        chance.answer = ExactChance::Answer::unsettled;
        return chance;
    }
    chance.success = figures.success;
    chance.final_balance = figures.final_balance;
    chance.spins = figures.spins;
    return chance;
}

}  // namespace velmora::core
