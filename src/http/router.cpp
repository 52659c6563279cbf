#include "http/router.hpp"

#include <array>
#include <stdexcept>

namespace http {

namespace {

// Routes deeper than this are refused at registration; request paths with
// more words than the deepest route are rejected before any tree walk.
constexpr std::size_t kMaxWords = 32;

constexpr char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equals_lowered(std::string_view lowered, std::string_view word) {
    if (lowered.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lowered[i] != lower_ascii(word[i])) return false;
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends the percent-decoded `in` to `out`; malformed escapes stay as they are.
void percent_decode_into(std::string_view in, std::string& out) {
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size()) {
            int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(in[i]);
    }
}

// Calls f(word) for every non-empty '/'-separated word of `path`.
template <class F>
void for_each_word(std::string_view path, F&& f) {
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        if (end > pos) f(path.substr(pos, end - pos));
        pos = end + 1;
    }
}

// The words of a request path, split first and then percent-decoded.
// Words without escapes are views into the path itself.
struct Words {
    std::array<std::string_view, kMaxWords> w;
    std::size_t count = 0;
    std::string decoded;  // storage for decoded words, reserved up front so views stay valid

    // False when the path has more than `limit` words; with `truncate`, only
    // the first `limit` words are kept instead.
    bool split(std::string_view path, std::size_t limit, bool truncate = false) {
        const bool escaped = path.find('%') != std::string_view::npos;
        if (escaped) decoded.reserve(path.size());
        bool ok = true;
        for_each_word(path, [&](std::string_view word) {
            if (!ok) return;
            if (count >= limit) { ok = truncate; return; }
            if (escaped && word.find('%') != std::string_view::npos) {
                std::size_t start = decoded.size();
                percent_decode_into(word, decoded);
                w[count++] = std::string_view(decoded).substr(start);
            } else {
                w[count++] = word;
            }
        });
        return ok;
    }
};

struct Bound {
    std::string_view name;
    std::size_t index;  // word position in the request path
};

}  // namespace

struct Router::Node {
    struct Constant {
        std::string word;  // lower case
        std::unique_ptr<Node> node;
    };
    struct Parameter {
        std::string name;
        std::unique_ptr<Node> node;
    };

    std::vector<Constant> constants;
    std::vector<Parameter> parameters;
    std::vector<std::pair<verb, Handler>> handlers;

    // Kept on the root only.
    std::size_t max_depth = 0;
    bool has_password = false;

    // A HEAD request without a route of its own is served by the GET route:
    // the server sends that answer's head alone.
    const Handler* handler_for(verb m) const {
        for (auto& [v, h] : handlers)
            if (v == m) return &h;
        return m == verb::head ? handler_for(verb::get) : nullptr;
    }

    // Depth-first search: constant words first, then parameters in the order
    // they were registered, backtracking when a branch fails further down.
    static const Handler* find(const Node& n, verb m, const Words& words, std::size_t i,
                               std::array<Bound, kMaxWords>& bound, std::size_t& nbound) {
        if (i == words.count) return n.handler_for(m);
        const std::string_view word = words.w[i];
        for (auto& c : n.constants) {
            if (equals_lowered(c.word, word)) {
                if (auto* h = find(*c.node, m, words, i + 1, bound, nbound)) return h;
                break;  // constant words are unique per node
            }
        }
        for (auto& p : n.parameters) {
            bound[nbound++] = Bound{p.name, i};
            if (auto* h = find(*p.node, m, words, i + 1, bound, nbound)) return h;
            --nbound;
        }
        return nullptr;
    }
};

void Router::add(verb method, std::string_view path, Handler handler) {
    if (!root_) root_ = std::make_shared<Node>();
    Node* node = root_.get();
    std::size_t depth = 0;
    for_each_word(path, [&](std::string_view word) {
        if (++depth > kMaxWords) throw std::invalid_argument("route has too many words: " + std::string(path));
        if (word.front() == ':') {
            std::string_view name = word.substr(1);
            if (name == "password") root_->has_password = true;
            for (auto& p : node->parameters)
                if (p.name == name) { node = p.node.get(); return; }
            node->parameters.push_back({std::string(name), std::make_unique<Node>()});
            node = node->parameters.back().node.get();
        } else {
            std::string lowered(word);
            for (char& c : lowered) c = lower_ascii(c);
            for (auto& c : node->constants)
                if (c.word == lowered) { node = c.node.get(); return; }
            node->constants.push_back({std::move(lowered), std::make_unique<Node>()});
            node = node->constants.back().node.get();
        }
    });
    root_->max_depth = std::max(root_->max_depth, depth);
    for (auto& [v, h] : node->handlers) {
        if (v == method) {  // a later registration of the same route replaces the earlier one
            h = std::move(handler);
            return;
        }
    }
    node->handlers.emplace_back(method, std::move(handler));
}

std::optional<Router::Match> Router::match(verb method, std::string_view path) const {
    if (!root_) return std::nullopt;
    Words words;
    if (!words.split(path, root_->max_depth)) return std::nullopt;
    std::array<Bound, kMaxWords> bound;
    std::size_t nbound = 0;
    const Handler* h = Node::find(*root_, method, words, 0, bound, nbound);
    if (!h) return std::nullopt;
    Match m{h, {}};
    for (std::size_t i = 0; i < nbound; ++i)
        m.params.insert_or_assign(std::string(bound[i].name), std::string(words.w[bound[i].index]));
    return m;
}

namespace {

// The position of the first word that some route, of any method, binds to a
// parameter named "password" while its earlier words match the path's.
template <class Node>
std::optional<std::size_t> secret_word(const Node& n, const Words& words, std::size_t i) {
    if (i == words.count) return std::nullopt;
    for (auto& c : n.constants) {
        if (equals_lowered(c.word, words.w[i])) {
            if (auto at = secret_word(*c.node, words, i + 1)) return at;
            break;
        }
    }
    for (auto& p : n.parameters) {
        if (p.name == "password") return i;
        if (auto at = secret_word(*p.node, words, i + 1)) return at;
    }
    return std::nullopt;
}

}  // namespace

std::string Router::masked(verb, std::string_view path) const {
    if (!root_ || !root_->has_password) return std::string(path);
    Words words;
    words.split(path, root_->max_depth, true);
    auto secret = secret_word(*root_, words, 0);
    if (!secret) return std::string(path);

    // The path as it was given up to the secret word, which stands masked
    // for itself and whatever follows it.
    std::string out;
    std::size_t index = 0, pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        if (end > pos) {
            if (index++ == *secret) return out + "********";
            out.append(path.substr(pos, end - pos));
        }
        if (end < path.size()) out.push_back('/');
        pos = end + 1;
    }
    return out;
}

RouteGroup RouteGroup::grouped(std::string_view words) const {
    std::vector<std::string> prefix = prefix_;
    for_each_word(words, [&](std::string_view w) { prefix.emplace_back(w); });
    return RouteGroup(*router_, std::move(prefix));
}

void RouteGroup::on(verb method, std::string_view path, Handler h) {
    std::string full;
    for (auto& w : prefix_) {
        full += w;
        full += '/';
    }
    full += path;
    router_->add(method, full, std::move(h));
}

}  // namespace http
