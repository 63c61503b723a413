#pragma once
// The file-access service: the reading commands that the permission set grants, each path
// checked against the scope first. It writes no file contents.
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/answer.hpp"
#include "shell/fs_scope.hpp"

namespace vorblant::shell {

class FsService {
 public:
  explicit FsService(FsScope scope) : scope_(std::move(scope)) {}

  // `command` without the "plugin:fs|" prefix.
  Result<Answer> call(std::string_view command, const nlohmann::json& args) const;

 private:
  FsScope scope_;
};

}  // namespace vorblant::shell
