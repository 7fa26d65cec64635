/*
 * Builds the page's content-security policy as a list of directives, one list for production and
 * one for development, and converts such lists to and from policy text. The development list
 * starts as a copy of the production list and gains local server addresses, so a change to the
 * production list reaches both. To widen a policy, parse its text, pass the list to
 * add_policy_sources and format the result.
 */
#include "app_context/security_policy.h"

#include <algorithm>

#include "app_context/deployment.h"

namespace lumivora::app_context {
namespace {

using namespace deployment;

std::string https(std::string_view host) { return "https://" + std::string(host); }
std::string https_any(std::string_view domain) { return "https://*." + std::string(domain); }

std::vector<PolicyDirective> production_directives() {
  // The custom schemes are listed in two spellings, as a bare scheme and as a localhost host,
  // because a policy matches these as different sources. Dropping one blocks requests made in that
  // spelling.
  return {
      {"default-src", {"'self'"}},
      {"img-src",
       {"'self'", "lumivora-photo:", "http://lumivora-photo.localhost", "blob:", "data:", https_any(kMakerDomain),
        https_any(kObjectStoreDomain), https(kContentDeliveryHost)}},
      {"media-src",
       {"'self'", "lumivora-photo:", "http://lumivora-photo.localhost",
        "lumivora-video:", "http://lumivora-video.localhost", "blob:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"font-src", {"'self'", "data:"}},
      {"connect-src",
       {"'self'", "ipc:", "http://ipc.localhost", "lumivora-photo:", "http://lumivora-photo.localhost",
        "lumivora-video:", "http://lumivora-video.localhost", https(kCloudApiHost), https_any(kObjectStoreDomain),
        https_any(kObjectStoreBucketDomain)}},
      {"frame-src", {https(kMakerDomain), https_any(kMakerDomain)}},
      {"script-src", {"'self'"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'none'"}},
      {"frame-ancestors", {"'none'"}},
  };
}

std::vector<PolicyDirective> development_directives() {
  auto directives = production_directives();
  for (auto& d : directives) {
    if (d.name == "connect-src") {
      // The insertion below relies on the production list holding exactly this entry: without it
      // find gives end(), and at + 1 is out of range.
      auto at = std::find(d.sources.begin(), d.sources.end(), "http://lumivora-video.localhost");
      d.sources.insert(at + 1, {"http://localhost:*", "http://127.0.0.1:*"});
    } else if (d.name == "frame-src") {
      d.sources.insert(d.sources.begin(), "http://localhost:*");
    }
  }
  return directives;
}

}  // namespace

const std::string& production_policy() {
  // The first caller builds the text while concurrent callers wait, and the returned reference
  // stays valid until the program exits.
  static const std::string text = format_policy(production_directives());
  return text;
}

const std::string& development_policy() {
  static const std::string text = format_policy(development_directives());
  return text;
}

// The first word of each part becomes the name and the rest its sources: "a b; c" gives a with
// source b, then c with none. Only the space character separates words. A repeated name stays a
// separate entry.
std::vector<PolicyDirective> parse_policy(std::string_view text) {
  std::vector<PolicyDirective> out;
  while (!text.empty()) {
    const auto end = text.find(';');
    std::string_view part = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    PolicyDirective d;
    while (!part.empty()) {
      const auto start = part.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      part.remove_prefix(start);
      const auto stop = part.find(' ');
      std::string word(part.substr(0, stop));
      part = stop == std::string_view::npos ? std::string_view{} : part.substr(stop);
      if (d.name.empty()) d.name = std::move(word);
      else d.sources.push_back(std::move(word));
    }
    // Parts without a word, such as the one between two semicolons, add nothing.
    if (!d.name.empty()) out.push_back(std::move(d));
  }
  return out;
}

std::string format_policy(const std::vector<PolicyDirective>& directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

void add_policy_sources(std::vector<PolicyDirective>& directives, std::string_view directive,
                        const std::vector<std::string>& sources) {
  if (sources.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(), [&](const auto& d) { return d.name == directive; });
  if (it == directives.end()) {
    // push_back may move the whole vector, so the iterator is taken afresh.
    directives.push_back({std::string(directive), {}});
    it = directives.end() - 1;
  }
  // A fetch directive that is present replaces default-src, so one created here without 'self'
  // would shut out the page's own origin.
  if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
    it->sources.insert(it->sources.begin(), "'self'");
  it->sources.insert(it->sources.end(), sources.begin(), sources.end());
}

}  // namespace lumivora::app_context
