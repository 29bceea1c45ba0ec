#include <cmath>
#include <map>

#include "ui.h"

namespace zv::ui {

namespace {

enum class Axis { x, y };

bool on_axis(Attr a, Axis axis) {
    switch (a) {
        case Attr::leading:
        case Attr::trailing:
        case Attr::center_x:
        case Attr::width:
            return axis == Axis::x;
        default:
            return axis == Axis::y;
    }
}

bool is_size(Attr a) {
    return a == Attr::width || a == Attr::height;
}

const char* attr_name(Attr a) {
    static const char* names[] = {"leading", "trailing", "top",   "bottom",
                                  "centerX", "centerY",  "width", "height"};
    return names[int(a)];
}

struct Row {
    std::vector<double> coef;
    double rhs = 0;
};

class Solver {
  public:
    explicit Solver(std::size_t vars) : n_(vars) {}
    void add(std::map<std::size_t, double> terms, double rhs) {
        Row r{std::vector<double>(n_, 0), rhs};
        for (auto [i, c] : terms) r.coef[i] += c;
        rows_.push_back(std::move(r));
    }
    // Reduced row echelon form; false when the rows contradict each other.
    bool solve(std::vector<std::optional<double>>& values) {
        std::vector<Row> m = rows_;
        std::vector<int> pivot_of_row;
        std::size_t r = 0;
        for (std::size_t c = 0; c < n_ && r < m.size(); ++c) {
            std::size_t best = r;
            for (std::size_t i = r; i < m.size(); ++i)
                if (std::fabs(m[i].coef[c]) > std::fabs(m[best].coef[c])) best = i;
            if (std::fabs(m[best].coef[c]) < 1e-9) continue;
            std::swap(m[r], m[best]);
            const double p = m[r].coef[c];
            for (auto& v : m[r].coef) v /= p;
            m[r].rhs /= p;
            for (std::size_t i = 0; i < m.size(); ++i) {
                if (i == r || std::fabs(m[i].coef[c]) < 1e-12) continue;
                const double f = m[i].coef[c];
                for (std::size_t k = 0; k < n_; ++k) m[i].coef[k] -= f * m[r].coef[k];
                m[i].rhs -= f * m[r].rhs;
            }
            pivot_of_row.push_back(int(c));
            ++r;
        }
        for (std::size_t i = r; i < m.size(); ++i)
            if (std::fabs(m[i].rhs) > 1e-6) return false;
        values.assign(n_, std::nullopt);
        for (std::size_t i = 0; i < r; ++i) {
            const auto c = std::size_t(pivot_of_row[i]);
            bool alone = true;
            for (std::size_t k = 0; k < n_; ++k)
                if (k != c && std::fabs(m[i].coef[k]) > 1e-9) alone = false;
            if (alone) values[c] = m[i].rhs;
        }
        return true;
    }

  private:
    std::size_t n_;
    std::vector<Row> rows_;
};

void collect(View& v, std::vector<View*>& out) {
    out.push_back(&v);
    if (v.lays_out_own_subviews()) return;
    for (const auto& s : v.subviews()) collect(*s, out);
}

std::string label_of(const View& v) {
    return v.name.empty() ? v.kind() : v.name;
}

void run_own_layout(View& v) {
    v.layout_subviews();
    if (v.lays_out_own_subviews()) return;
    for (const auto& s : v.subviews()) run_own_layout(*s);
}

}  // namespace

std::vector<std::string> layout(View& root) {
    std::vector<std::string> issues;
    std::vector<View*> views;
    collect(root, views);
    std::map<const View*, std::size_t> index;
    for (std::size_t i = 0; i < views.size(); ++i) index[views[i]] = i;

    std::vector<double> pos[2], size[2];
    for (Axis axis : {Axis::x, Axis::y}) {
        const int a = int(axis);
        const auto P = [](std::size_t i) { return 2 * i; };
        const auto S = [](std::size_t i) { return 2 * i + 1; };
        const auto expr = [&](const Anchor& an, double sign, std::map<std::size_t, double>& t) {
            const std::size_t i = index.at(an.view);
            switch (an.attr) {
                case Attr::leading:
                case Attr::top:
                    t[P(i)] += sign;
                    break;
                case Attr::trailing:
                case Attr::bottom:
                    t[P(i)] += sign;
                    t[S(i)] += sign;
                    break;
                case Attr::center_x:
                case Attr::center_y:
                    t[P(i)] += sign;
                    t[S(i)] += 0.5 * sign;
                    break;
                default:
                    t[S(i)] += sign;
            }
        };
        std::vector<std::map<std::size_t, double>> rows;
        std::vector<double> rhs;
        const auto add = [&](std::map<std::size_t, double> t, double r) {
            rows.push_back(std::move(t));
            rhs.push_back(r);
        };
        for (std::size_t i = 0; i < views.size(); ++i) {
            View& v = *views[i];
            const double fpos = axis == Axis::x ? v.frame.x : v.frame.y;
            const double fsize = axis == Axis::x ? v.frame.width : v.frame.height;
            if (i == 0) {
                add({{P(i), 1}}, 0);
                add({{S(i), 1}}, fsize);
            } else if (!v.uses_constraints) {
                add({{P(i), 1}, {P(index.at(v.superview())), -1}}, fpos);
                add({{S(i), 1}}, fsize);
            }
            for (const auto& c : v.constraints) {
                if (!c->active || !on_axis(c->first.attr, axis)) continue;
                std::map<std::size_t, double> t;
                expr(c->first, 1, t);
                if (c->second) {
                    if (!index.count(c->second->view)) {
                        issues.push_back(label_of(v) + "." + attr_name(c->first.attr) +
                                         " refers to a view outside the tree");
                        continue;
                    }
                    expr(*c->second, -1, t);
                } else if (!is_size(c->first.attr)) {
                    issues.push_back(label_of(v) + "." + attr_name(c->first.attr) +
                                     " is pinned to a constant");
                    continue;
                }
                add(std::move(t), c->constant);
            }
        }
        const auto solve = [&](std::vector<std::optional<double>>& values) {
            Solver s(2 * views.size());
            for (std::size_t r = 0; r < rows.size(); ++r) s.add(rows[r], rhs[r]);
            return s.solve(values);
        };
        std::vector<std::optional<double>> values;
        if (!solve(values)) {
            issues.push_back(std::string(axis == Axis::x ? "x" : "y") + " axis over-determined");
            continue;
        }
        // Content sizes fill in what the constraints leave open.
        bool added = false;
        for (std::size_t i = 1; i < views.size(); ++i) {
            if (values[S(i)]) continue;
            const double known =
                axis == Axis::y && size[0].size() == views.size() ? size[0][i] : -1;
            const Size want = views[i]->intrinsic_size(known);
            const double w = axis == Axis::x ? want.width : want.height;
            if (w < 0) continue;
            add({{S(i), 1}}, w);
            added = true;
        }
        if (added && !solve(values)) {
            issues.push_back(std::string(axis == Axis::x ? "x" : "y") +
                             " axis over-determined by content sizes");
            continue;
        }
        pos[a].assign(views.size(), 0);
        size[a].assign(views.size(), 0);
        for (std::size_t i = 0; i < views.size(); ++i) {
            if (!values[P(i)] || !values[S(i)]) {
                issues.push_back(std::string(axis == Axis::x ? "x" : "y") +
                                 " under-determined: " + label_of(*views[i]));
                continue;
            }
            pos[a][i] = *values[P(i)];
            size[a][i] = *values[S(i)];
        }
    }
    if (pos[0].size() == views.size() && pos[1].size() == views.size()) {
        for (std::size_t i = 1; i < views.size(); ++i) {
            View& v = *views[i];
            if (!v.uses_constraints) continue;
            const std::size_t p = index.at(v.superview());
            v.frame = {pos[0][i] - pos[0][p], pos[1][i] - pos[1][p], size[0][i], size[1][i]};
        }
    }
    run_own_layout(root);
    return issues;
}

}  // namespace zv::ui
