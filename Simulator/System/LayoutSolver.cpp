/*
 * Keeps linear constraints as a simplex tableau and solves it again whenever one is added.
 * addConstraint turns the expression into a row that equals zero, solves that row for one symbol,
 * puts the result into the other rows and the objective, and pivots until the objective can fall
 * no further. A symbol that owns a row is basic and appears in no row's cells; the others count as
 * zero, so a basic symbol's value is its row's constant. The objective sums the weighted errors of
 * the constraints that may give way.
 */
#include "Simulator/System/LayoutSolver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>

namespace sim {

namespace {

constexpr double epsilon = 1e-8;

bool nearZero(double value) {
    return std::abs(value) < epsilon;
}

// The symbols of the tableau: the caller's variables (unrestricted), and the slack, error and dummy
// symbols that constraints bring (all restricted to be non-negative).
enum class Kind { invalid, external, slack, error, dummy };

struct Symbol {
    std::uint64_t id = 0;
    Kind kind = Kind::invalid;
    bool valid() const { return kind != Kind::invalid; }
    bool restrictedPivot() const { return kind == Kind::slack || kind == Kind::error; }
};

// make hands out rising ids, so a walk over a row or the tableau meets the oldest symbol first,
// which fixes the choices of chooseSubject and optimize.
bool operator<(const Symbol& a, const Symbol& b) {
    return a.id < b.id;
}

// One row of the tableau: constant + sum of coefficient · symbol.
struct Row {
    double constant = 0;
    std::map<Symbol, double> cells;

    void insert(const Symbol& symbol, double coefficient) {
        const double sum = (cells[symbol] += coefficient);
        if (nearZero(sum)) {
            cells.erase(symbol);
        }
    }
    void insert(const Row& other, double coefficient) {
        constant += other.constant * coefficient;
        for (const auto& [symbol, value] : other.cells) {
            insert(symbol, value * coefficient);
        }
    }
    void reverseSign() {
        constant = -constant;
        for (auto& [symbol, value] : cells) {
            value = -value;
        }
    }
    // Rewrites the row `0 = row` as `symbol = row'`.
    void solveFor(const Symbol& symbol) {
        // From 0 = c + a·s + rest follows s = -1/a · (c + rest): 0 = 100 - 2x - s solved for x has
        // the factor 0.5 and gives x = 50 - 0.5s. The symbol must be in the row, or at throws.
        const double coefficient = -1.0 / cells.at(symbol);
        cells.erase(symbol);
        constant *= coefficient;
        for (auto& [other, value] : cells) {
            value *= coefficient;
        }
    }
    // Rewrites `lhs = row` as `rhs = row'`.
    void solveFor(const Symbol& lhs, const Symbol& rhs) {
        insert(lhs, -1.0);
        solveFor(rhs);
    }
    double coefficientFor(const Symbol& symbol) const {
        const auto found = cells.find(symbol);
        return found == cells.end() ? 0 : found->second;
    }
    void substitute(const Symbol& symbol, const Row& row) {
        const auto found = cells.find(symbol);
        if (found != cells.end()) {
            const double coefficient = found->second;
            cells.erase(found);
            insert(row, coefficient);
        }
    }
};

// Priorities become weights that leave a higher priority nearly untouched by any number of lower ones.
double weightOf(double priority) {
    // Every 125 steps of priority multiply the weight by ten: 250 gives 100, 500 gives 10000 and
    // 999 about 98 million.
    return std::pow(10.0, std::clamp(priority, 1.0, 999.0) / 125.0);
}

} // namespace

class LayoutSolver::Tableau {
public:
    struct State {
        std::map<Symbol, Row> rows; // basic symbol -> its row
        Row objective;
        std::uint64_t nextId = 1;
    };
    State state;
    std::vector<Symbol> variables;
    std::optional<Row> artificial;

    Symbol make(Kind kind) { return {state.nextId++, kind}; }

    struct Tag {
        Symbol marker;
        Symbol other;
    };

    // Builds the row that must equal zero, for example -100 + x - s for x >= 100, turned to 100 -
    // x + s. The errors of a constraint that may give way enter the objective here, before it is
    // known whether the constraint can be added, so the caller must copy the state first.
    Row createRow(const Expression& expression, Relation relation, double priority, Tag& tag) {
        Row row;
        row.constant = expression.constant;
        for (const auto& term : expression.terms) {
            if (nearZero(term.coefficient)) {
                continue;
            }
            const Symbol symbol = variables.at(term.variable);
            // A basic variable is replaced by its row, because basic symbols must not occur among
            // the cells of any row.
            if (const auto basic = state.rows.find(symbol); basic != state.rows.end()) {
                row.insert(basic->second, term.coefficient);
            } else {
                row.insert(symbol, term.coefficient);
            }
        }
        const bool isRequired = priority >= required;
        if (relation == Relation::equal) {
            if (isRequired) {
                tag.marker = make(Kind::dummy);
                row.insert(tag.marker, 1.0);
            } else {
                // The row becomes expression - marker + other = 0: marker takes up an excess above
                // zero and other a shortfall, both at the same cost per unit.
                tag.marker = make(Kind::error);
                tag.other = make(Kind::error);
                row.insert(tag.marker, -1.0);
                row.insert(tag.other, 1.0);
                state.objective.insert(tag.marker, weightOf(priority));
                state.objective.insert(tag.other, weightOf(priority));
            }
        } else {
            // expression <= 0 becomes expression + slack = 0; >= 0 becomes expression - slack = 0.
            const double coefficient = relation == Relation::lessThanOrEqual ? 1.0 : -1.0;
            tag.marker = make(Kind::slack);
            row.insert(tag.marker, coefficient);
            if (!isRequired) {
                tag.other = make(Kind::error);
                row.insert(tag.other, -coefficient);
                state.objective.insert(tag.other, weightOf(priority));
            }
        }
        // The row equals zero, so its sign is free. With a constant of zero or more, solving for a
        // slack or error that has a negative coefficient gives a non-negative value, which is what
        // chooseSubject looks for.
        if (row.constant < 0) {
            row.reverseSign();
        }
        return row;
    }

    // Picks a symbol the row can be solved for at once: a variable first, as it may take any
    // value, else a new slack or error that comes out non-negative. An invalid symbol means there
    // is none.
    static Symbol chooseSubject(const Row& row, const Tag& tag) {
        for (const auto& [symbol, value] : row.cells) {
            if (symbol.kind == Kind::external) {
                return symbol;
            }
        }
        if (tag.marker.restrictedPivot() && row.coefficientFor(tag.marker) < 0) {
            return tag.marker;
        }
        if (tag.other.restrictedPivot() && row.coefficientFor(tag.other) < 0) {
            return tag.other;
        }
        return {};
    }

    static bool allDummies(const Row& row) {
        for (const auto& [symbol, value] : row.cells) {
            if (symbol.kind != Kind::dummy) {
                return false;
            }
        }
        return true;
    }

    void substitute(const Symbol& symbol, const Row& row) {
        for (auto& [basic, other] : state.rows) {
            other.substitute(symbol, row);
        }
        state.objective.substitute(symbol, row);
        if (artificial) {
            artificial->substitute(symbol, row);
        }
    }

    // The primal simplex: pivots until no symbol of the objective can lower it (lowest symbols first,
    // which cannot cycle). False when the objective is unbounded, which a layout never is.
    bool optimize(Row& objective) {
        // The objective passed in must be state.objective or the row in artificial, since
        // substitute keeps just these two up to date between pivots.
        for (;;) {
            Symbol entering;
            for (const auto& [symbol, value] : objective.cells) {
                if (symbol.kind != Kind::dummy && value < 0) {
                    entering = symbol;
                    break;
                }
            }
            if (!entering.valid()) {
                return true;
            }
            Symbol leaving;
            double ratio = std::numeric_limits<double>::max();
            for (const auto& [basic, row] : state.rows) {
                if (basic.kind == Kind::external) {
                    continue;
                }
                // A negative coefficient means that the row's symbol falls as the entering one
                // rises: 60 - 2e reaches zero at e = 30. The smallest such limit wins, so that no
                // restricted symbol drops below zero; on a tie the older symbol leaves.
                const double coefficient = row.coefficientFor(entering);
                if (coefficient < 0) {
                    const double candidate = -row.constant / coefficient;
                    if (candidate < ratio) {
                        ratio = candidate;
                        leaving = basic;
                    }
                }
            }
            if (!leaving.valid()) {
                return false;
            }
            Row row = std::move(state.rows.at(leaving));
            state.rows.erase(leaving);
            row.solveFor(leaving, entering);
            substitute(entering, row);
            state.rows.emplace(entering, std::move(row));
        }
    }

    // Adds a row no symbol of which can be its subject, through an artificial variable that the
    // simplex drives to zero; false when it cannot be, so the row cannot hold.
    bool addWithArtificialVariable(const Row& row) {
        // The new row is its own objective, so minimizing it shows how near to zero the constraint
        // can come. With x >= 100 in place, x <= 50 gives 50 + s + t; neither symbol can lower
        // that, the constant stays 50 and the constraint is refused.
        const Symbol art = make(Kind::slack);
        state.rows.emplace(art, row);
        artificial = row;
        if (!optimize(*artificial)) {
            artificial.reset();
            return false;
        }
        const bool success = nearZero(artificial->constant);
        artificial.reset();
        // An artificial symbol that is still basic is swapped for a slack or error, after which it
        // can be erased like any other non-basic symbol.
        if (const auto found = state.rows.find(art); found != state.rows.end()) {
            Row basic = std::move(found->second);
            state.rows.erase(found);
            if (basic.cells.empty()) {
                return success;
            }
            Symbol entering;
            for (const auto& [symbol, value] : basic.cells) {
                if (symbol.restrictedPivot()) {
                    entering = symbol;
                    break;
                }
            }
            if (!entering.valid()) {
                return false;
            }
            basic.solveFor(art, entering);
            substitute(entering, basic);
            state.rows.emplace(entering, std::move(basic));
        }
        for (auto& [basic, other] : state.rows) {
            other.cells.erase(art);
        }
        state.objective.cells.erase(art);
        return success;
    }
};

LayoutSolver::LayoutSolver() : tableau_(std::make_unique<Tableau>()) {}
LayoutSolver::~LayoutSolver() = default;

LayoutSolver::Variable LayoutSolver::addVariable() {
    tableau_->variables.push_back(tableau_->make(Kind::external));
    return tableau_->variables.size() - 1;
}

// After a required x >= 100, stored as x = 100 + s, an equality x = 40 of priority 125 gives 60 +
// s - e1 + e2. Solved for e1 it is 60 + s + e2, the objective becomes 600 + 10s + 20e2, nothing
// can lower it, and x stays 100.
bool LayoutSolver::addConstraint(const Expression& expression, Relation relation, double priority) {
    auto& tableau = *tableau_;
    // A constraint that cannot hold leaves the solver as it was.
    const Tableau::State before = tableau.state;
    Tableau::Tag tag;
    Row row = tableau.createRow(expression, relation, priority, tag);
    Symbol subject = Tableau::chooseSubject(row, tag);
    bool added = true;
    // Only dummies remain when required equalities already fix the expression: after x = 10, a
    // second x = 10 leaves the constant 0 and is redundant, while x = 12 leaves 2 and contradicts
    // it.
    if (!subject.valid() && Tableau::allDummies(row)) {
        if (nearZero(row.constant)) {
            subject = tag.marker;
        } else {
            added = false;
        }
    }
    if (added) {
        if (!subject.valid()) {
            added = tableau.addWithArtificialVariable(row);
        } else {
            row.solveFor(subject);
            tableau.substitute(subject, row);
            tableau.state.rows.emplace(subject, std::move(row));
        }
    }
    if (added) {
        added = tableau.optimize(tableau.state.objective);
    }
    if (!added) {
        tableau.state = before;
    }
    return added;
}

double LayoutSolver::value(Variable variable) const {
    const auto& rows = tableau_->state.rows;
    const auto found = rows.find(tableau_->variables.at(variable));
    return found == rows.end() ? 0 : found->second.constant;
}

} // namespace sim
