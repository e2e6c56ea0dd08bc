// The file and syslog outputs behind UseLogfile and UseSyslog.
#include <syslog.h>

#include <list>
#include <mutex>

#include "log/log.h"

namespace lk::log {
namespace {

class FileOutput : public Output {
 public:
  explicit FileOutput(std::unique_ptr<logfile::LogFileWriter> w) : w_(std::move(w)) {}
  void Write(LogLevel, std::string_view line) override { w_->Write(line); }

 private:
  std::unique_ptr<logfile::LogFileWriter> w_;
};

// A level with no case of its own, Info among them, is sent as LOG_INFO.
int SyslogPriority(LogLevel level) {
  switch (level) {
    case LogLevel::Fatal: return LOG_CRIT;
    case LogLevel::Error: return LOG_ERR;
    case LogLevel::Warn: return LOG_WARNING;
    case LogLevel::Debug:
    case LogLevel::Source: return LOG_DEBUG;
    default: return LOG_INFO;
  }
}

// openlog keeps the ident pointer, so idents live as long as the process.
const char* KeepIdent(const std::string& tag) {
  static std::mutex mu;
  // A list never moves its nodes, so pointers handed out earlier survive later additions; a
  // growing vector would move short strings along with their inline bytes. Never deleted, so the
  // idents stay readable during static destruction.
  static auto* idents = new std::list<std::string>;
  std::lock_guard<std::mutex> lk(mu);
  return idents->emplace_back(tag).c_str();
}

class SyslogOutput : public Output {
 public:
  explicit SyslogOutput(const std::string& tag) { ::openlog(KeepIdent(tag), LOG_PID, LOG_USER); }
  // The line is an argument, not the format, so a percent sign in it stays literal; the precision
  // bounds it, since a string_view need not end in a zero byte.
  void Write(LogLevel level, std::string_view line) override {
    ::syslog(SyslogPriority(level), "%.*s", static_cast<int>(line.size()), line.data());
  }
};

}  // namespace

Error UseLogfile(const std::string& path, const logfile::Options& opts) {
  std::unique_ptr<logfile::LogFileWriter> w;
  // On an open error the current output stays in place.
  if (Error err = logfile::New(path, opts, w)) return err;
  SetOutput(std::make_unique<FileOutput>(std::move(w)));
  return {};
}

Error UseSyslog(const std::string& tag) {
  SetOutput(std::make_unique<SyslogOutput>(tag));
  return {};
}

}  // namespace lk::log
