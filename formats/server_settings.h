#pragma once

// The settings in force: the values of a gc.xml that the service has read and checked, each read
// once as its row of the configuration table says. Read-only after it is made; a value that is
// absent from gc.xml is the row's `absent` default, and std::nullopt where the row has none.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/server_config.h"

namespace corvane {

class ServerSettings {
 public:
  // Reads every value of config. Throws std::runtime_error with the problem's text (as
  // FindConfigProblem words it) when a value cannot be read or the values do not agree.
  explicit ServerSettings(const ServerConfig& config);

  // The value of a kInteger, kUnsigned or kPort row.
  template <ConfigKey key>
  std::optional<std::int32_t> Number() const {
    static_assert(IsNumber(Row(key).kind), "the element is not a number");
    return numbers_[Index(key)];
  }

  // The value of a kFlag row. A flag always has a default: absent, it is one of its two states.
  template <ConfigKey key>
  bool Flag() const {
    static_assert(Row(key).kind == ConfigKind::kFlag, "the element is not a flag");
    static_assert(!Row(key).absent.empty(), "a flag needs an absent default");
    return flags_[Index(key)];
  }

  // The text of any other row; a file's name is joined to the program directory.
  template <ConfigKey key>
  const std::optional<std::string>& Text() const {
    static_assert(!IsNumber(Row(key).kind) && Row(key).kind != ConfigKind::kFlag,
                  "the element is a number or a flag");
    return texts_[Index(key)];
  }

  const std::string& ProgramDirectory() const { return program_directory_; }
  const std::vector<ConfigBinding>& FtpBindings() const { return ftp_bindings_; }
  const std::vector<ConfigBinding>& ManagementBindings() const { return management_bindings_; }

 private:
  static constexpr std::size_t Index(ConfigKey key) { return static_cast<std::size_t>(key); }
  static constexpr const ConfigElement& Row(ConfigKey key) { return kConfigElements[Index(key)]; }
  static constexpr bool IsNumber(ConfigKind kind) {
    return kind == ConfigKind::kInteger || kind == ConfigKind::kUnsigned ||
           kind == ConfigKind::kPort;
  }

  std::string program_directory_;
  std::vector<ConfigBinding> ftp_bindings_;
  std::vector<ConfigBinding> management_bindings_;
  std::array<std::optional<std::int32_t>, kConfigKeyCount> numbers_;
  std::array<bool, kConfigKeyCount> flags_{};
  std::array<std::optional<std::string>, kConfigKeyCount> texts_;
};

}  // namespace corvane
