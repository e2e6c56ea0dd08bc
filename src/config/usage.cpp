// The usage text and the JSON description of the options.
#include <fmt/format.h>

#include "config/config.h"
#include "core/json/writer.h"
#include "core/text.h"

namespace lk::config {

// Prints two tables over the same options: defaults with descriptions, then current values. Hidden
// options appear only when all is true.
void Config::Usage(bool all) {
  Init();
  std::string out = fmt::format("{} is {}\n\n", Name, Synopsis);
  for (const auto& [name, opt] : options_) {
    if (!all && isHidden(name)) continue;
    std::string line = fmt::format("  -{}={}", name, text::Quote(opt.def));
    // Descriptions line up after column 30. A 12-character entry gets 18 spaces; one of 31 or more
    // puts its description on the next line, behind 30 spaces.
    if (line.size() <= 30) {
      line.append(30 - line.size(), ' ');
    } else {
      line += '\n';
      line.append(30, ' ');
    }
    out += line;
    out += ' ';
    out += opt.usage;
    out += '\n';
  }
  // "  Flag" and 25 spaces make 31 characters, matching the "  -", 27-wide name and space of the
  // rows below.
  out += "\n  Flag" + std::string(25, ' ') + "Current value\n" + std::string(44, '-') + "\n";
  for (const auto& [name, opt] : options_) {
    if (!all && isHidden(name)) continue;
    const std::string value = sensitive_.count(name) ? "<sensitive>" : opt.value->String();
    out += fmt::format("  -{:<27} {}\n", name, text::Quote(value));
  }
  Stdout(out);
}

// An empty synopsis is left out, while buildVersion is written even when empty. The scope appears
// only with all, since otherwise each listed option is public.
void Config::UsageJSON(bool all, bool indent) {
  Init();
  json::Writer w({.escape_html = false, .indent = indent ? "  " : ""});
  w.BeginObject();
  w.Key("name").String(Name);
  w.Key("version").String(Version.String());
  if (!Synopsis.empty()) w.Key("synopsis").String(Synopsis);
  w.Key("buildVersion").String(BuildVersion);
  w.Key("options").BeginArray();
  for (const auto& [name, opt] : options_) {
    const bool hidden = isHidden(name);
    if (!all && hidden) continue;
    w.BeginObject();
    w.Key("name").String(name);
    w.Key("description").String(opt.usage);
    w.Key("default").String(opt.def);
    if (all) w.Key("scope").String(hidden ? "hidden" : "public");
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  Stdout(w.str() + "\n");
}

}  // namespace lk::config
