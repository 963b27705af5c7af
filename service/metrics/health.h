#pragma once

#include <string>

namespace corvane {

// What a node's /health answers: healthy, or one line saying why not ("draining",
// "storage: no answer in 2 s", "listener 127.0.0.2:21 closed").
struct THealthVerdict {
  bool healthy = true;
  std::string reason;  // empty when healthy

  static THealthVerdict Ok() { return {}; }
  static THealthVerdict Failing(std::string why) { return {false, std::move(why)}; }
};

}  // namespace corvane
