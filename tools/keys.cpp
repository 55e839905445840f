/*
 * Turns the text of an animated option into keys in strictly increasing frame order. Both public
 * parsers run through parse_keys, which cuts the text at a separator, reads the frame before an
 * item's first colon and hands the rest to the caller's value parser. The first bad item throws a
 * usage error, so a partial list is never returned.
 */
#include "tools/keys.h"

#include <optional>
#include <string>

#include "tools/tool_error.h"
#include "tools/value_parsers.h"

namespace ostrel::tool {

namespace {

// Splits `text` at every `sep`, keeping empty items.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> items;
  for (;;) {
    const auto at = text.find(sep);
    // With no separator left, `at` is npos and substr takes the whole rest. "0:1," therefore ends
    // in an empty item, which parse_keys rejects.
    items.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return items;
    text.remove_prefix(at + 1);
  }
}

template <typename ParseValue>
std::vector<refhost::Key> parse_keys(std::string_view text, std::string_view option, char sep,
                                     std::string_view form, ParseValue parse_value) {
  const std::string name(option);
  std::vector<refhost::Key> keys;
  for (const std::string_view item : split(text, sep)) {
    const auto colon = item.find(':');
    const std::optional<A_long> frame =
        colon == std::string_view::npos ? std::nullopt : parse_int32(item.substr(0, colon));
    std::optional<refhost::Key> key;
    // Only the first colon splits the item; a further one reaches parse_value as part of the
    // value. A bad frame leaves `key` empty, so one test covers both halves.
    if (frame) key = parse_value(item.substr(colon + 1));
    if (!key) {
      throw usage_error(name + ": '" + std::string(item) + "' in '" + std::string(text) + "' is not a key; keys are " +
                        std::string(form));
    }
    // The value parsers return frame 0 as a placeholder, replaced here before the order checks.
    key->frame = *frame;
    // Comparing with the last key alone is enough, because the keys before it are already in
    // increasing order.
    if (!keys.empty() && key->frame == keys.back().frame) {
      throw usage_error(name + ": two keys at frame " + std::to_string(key->frame));
    }
    if (!keys.empty() && key->frame < keys.back().frame) {
      throw usage_error(name + ": the key at frame " + std::to_string(key->frame) + " comes after frame " +
                        std::to_string(keys.back().frame) + "; keys go in increasing frame order");
    }
    keys.push_back(*key);
  }
  return keys;
}

}  // namespace

bool is_key_list(std::string_view text) { return text.find(':') != std::string_view::npos; }

std::vector<refhost::Key> parse_number_keys(std::string_view text, std::string_view option) {
  return parse_keys(text, option, ',', "FRAME:VALUE[,FRAME:VALUE...]",
                    [](std::string_view value) -> std::optional<refhost::Key> {
                      const auto v = parse_number(value);
                      if (!v) return std::nullopt;
                      return refhost::Key{0, *v, 0.0};
                    });
}

std::vector<refhost::Key> parse_point_keys(std::string_view text, std::string_view option) {
  // Items are split at ';' because the comma already separates X from Y.
  return parse_keys(text, option, ';', "FRAME:X,Y[;FRAME:X,Y...]",
                    [](std::string_view value) -> std::optional<refhost::Key> {
                      const auto p = parse_point(value);
                      if (!p) return std::nullopt;
                      return refhost::Key{0, p->x, p->y};
                    });
}

}  // namespace ostrel::tool
