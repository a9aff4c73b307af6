// Linear layout constraints over variables, solved incrementally with the simplex method in the manner
// of the Cassowary algorithm: required constraints hold exactly, the others are kept as closely as
// their priorities allow. One thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace sim {

class LayoutSolver {
public:
    using Variable = std::size_t;
    struct Term {
        Variable variable = 0;
        double coefficient = 1;
    };
    // The sum of the terms plus the constant.
    struct Expression {
        std::vector<Term> terms;
        double constant = 0;
    };
    // How the expression stands to zero.
    enum class Relation { lessThanOrEqual, equal, greaterThanOrEqual };

    // A constraint of this priority must hold; lower priorities (1 to 999) may give way, a higher
    // one before a lower one.
    static constexpr double required = 1000;

    LayoutSolver();
    ~LayoutSolver();
    LayoutSolver(const LayoutSolver&) = delete;
    LayoutSolver& operator=(const LayoutSolver&) = delete;

    // A new variable; its value is 0 until a constraint says otherwise.
    Variable addVariable();
    // Adds `expression relation 0`. A required constraint that cannot hold together with the required
    // constraints before it is left out, and the answer is false; the solver is then as it was.
    bool addConstraint(const Expression& expression, Relation relation, double priority = required);
    // The variable's value under every constraint added so far.
    double value(Variable variable) const;

private:
    class Tableau;
    std::unique_ptr<Tableau> tableau_;
};

} // namespace sim
