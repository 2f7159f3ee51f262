// Text output for the emitters: templates that look like their output, with $name$
// placeholders filled from a variable map ($$ is a plain dollar sign).
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qozc {

using Vars = std::map<std::string, std::string>;

// Text that goes out as it is, never read as a template: schema text may hold any
// character, a '$' too.
struct Verbatim {
  std::string text;
};

class Printer {
 public:
  // Appends `tmpl` with its placeholders filled. One leading newline is dropped, so a raw
  // string template can start on the line after its opening quote.
  void emit(Vars const& vars, std::string_view tmpl) {
    if (!tmpl.empty() && tmpl.front() == '\n') tmpl.remove_prefix(1);
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
      if (tmpl[i] != '$') {
        out_ += tmpl[i];
        continue;
      }
      std::size_t end = tmpl.find('$', i + 1);
      if (end == std::string_view::npos) throw std::logic_error("unclosed $ in template");
      std::string key(tmpl.substr(i + 1, end - i - 1));
      if (key.empty()) {
        out_ += '$';
      } else {
        auto it = vars.find(key);
        if (it == vars.end()) throw std::logic_error("template variable $" + key + "$ is not set");
        out_ += it->second;
      }
      i = end;
    }
  }
  void emit(std::string_view text) { emit({}, text); }
  void blankLine() { out_ += '\n'; }
  void emit(Verbatim const& v) { out_ += v.text; }

  std::string const& str() const { return out_; }

 private:
  std::string out_;
};

}  // namespace qozc
