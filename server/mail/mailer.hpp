#pragma once
// Outgoing mail (verification codes). SMTP through libcurl when configured; otherwise the
// development outbox: one JSON object per line with "to", "subject" and "body" appended to
// outbox.jsonl in the data folder, for a person or a test to read.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace morvalen::mail {

struct Mail {
    std::string to;
    std::string subject;
    std::string body;  // plain text, UTF-8
};

class Mailer {
  public:
    virtual ~Mailer() = default;
    // Blocking; throws std::runtime_error with a reason fit for the log (never the body).
    virtual void send(const Mail& mail) = 0;
};

class OutboxMailer final : public Mailer {
  public:
    explicit OutboxMailer(std::filesystem::path file);
    void send(const Mail& mail) override;

  private:
    std::filesystem::path file_;
    std::mutex mutex_;
};

struct SmtpSettings {
    std::string url;  // smtp://host:587 or smtps://host:465
    std::string user;
    std::string password;     // from the environment, never a flag (it would show in `ps`)
    std::string from;         // sender address
    bool require_tls = true;  // STARTTLS required on smtp://
};

class SmtpMailer final : public Mailer {
  public:
    explicit SmtpMailer(SmtpSettings settings);
    void send(const Mail& mail) override;

  private:
    SmtpSettings settings_;
};

}  // namespace morvalen::mail
