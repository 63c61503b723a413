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

  // `command` without the "plugin:fs|" prefix. `done` gets the one answer: at once, or, for
  // the commands that read a whole file, later from a thread of the read's own, so that the
  // caller's thread (the main loop) never waits for the disk.
  void call(std::string_view command, const nlohmann::json& args, AnswerFn done) const;

 private:
  Result<Answer> answer_now(std::string_view command, const nlohmann::json& args) const;

  FsScope scope_;
};

}  // namespace vorblant::shell
