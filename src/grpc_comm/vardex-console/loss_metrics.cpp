/*
 * Reads metrics text line by line and keeps the labelled samples of two metrics. A table pairs
 * each metric name with the label to read and the list to fill, and each hit adds a label value
 * and its number in the order of the text. Samples without the label or a readable number are
 * skipped, so damaged text gives fewer entries and not an error.
 */
#include "grpc_comm/vardex-console/loss_metrics.hpp"

#include <charconv>
#include <optional>

namespace data_comm::console {
namespace {

// The value of label `label` in a sample's `{...}`; none without it.
std::optional<std::string> label_value(std::string_view labels, std::string_view label)
{
    const std::string key = std::string(label) + "=\"";
    for (std::size_t at = labels.find(key); at != std::string_view::npos; at = labels.find(key, at + 1)) {
        // A hit must start a label name: in {string="x",ring="a"} the search for ring=" first
        // lands inside "string", where the character before it is 't', and goes on.
        if (at != 0 && labels[at - 1] != '{' && labels[at - 1] != ',')
            continue;
        std::string value;
        for (std::size_t i = at + key.size(); i < labels.size(); ++i) {
            if (labels[i] == '"')
                return value;
            // The character after a backslash is taken as it is, so \" becomes a quote in the
            // value and does not end it.
            if (labels[i] == '\\' && i + 1 < labels.size())
                ++i;
            value += labels[i];
        }
        // The closing quote never came, so the sample is refused.
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<double> sample_value(std::string_view text)
{
    double value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text: "12x" and an empty text are both refused.
    if (failure != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

loss_metrics parse_loss_metrics(std::string_view exposition)
{
    static constexpr struct {
        std::string_view name, label;
        std::vector<std::pair<std::string, double>> loss_metrics::*into;
    } wanted[] = {
        {"vardex_events_lost_total", "ring", &loss_metrics::rings},
        {"vardex_subscriber_lines_lost_total", "cause", &loss_metrics::subscribers},
    };
    loss_metrics found;
    while (!exposition.empty()) {
        const std::size_t newline = exposition.find('\n');
        const std::string_view line = exposition.substr(0, newline);
        exposition.remove_prefix(newline == std::string_view::npos ? exposition.size() : newline + 1);
        // The last '}' is taken, since a quoted label value may contain one itself.
        const std::size_t brace = line.find('{'), close = line.rfind('}');
        if (line.starts_with('#') || brace == std::string_view::npos || close == std::string_view::npos || close < brace)
            continue;
        for (const auto& metric : wanted) {
            if (line.substr(0, brace) != metric.name)
                continue;
            const auto label = label_value(line.substr(brace, close - brace + 1), metric.label);
            std::string_view rest = line.substr(close + 1);
            while (rest.starts_with(' '))
                rest.remove_prefix(1);
            // Cut at the next space, which leaves out a timestamp after the value: "12 1700" gives
            // 12.
            const auto value = sample_value(rest.substr(0, rest.find(' ')));
            if (label && value)
                (found.*metric.into).emplace_back(*label, *value);
        }
    }
    return found;
}

} // namespace data_comm::console
