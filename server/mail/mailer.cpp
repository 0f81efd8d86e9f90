/*
 * Delivers one mail per call, either by appending a JSON line to a file or by sending a complete
 * message to an SMTP server through libcurl. The SMTP path checks the addresses, builds headers
 * and body in memory, and lets libcurl pull that text through read_upload while curl_easy_perform
 * blocks. The outbox serialises its writers with a mutex, while each SMTP send has its own handle
 * and buffers.
 */
#include "mail/mailer.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace morvalen::mail {

OutboxMailer::OutboxMailer(std::filesystem::path file) : file_(std::move(file)) {}

void OutboxMailer::send(const Mail& mail) {
    // Invalid UTF-8 is replaced instead of making dump throw, and line breaks inside a value are
    // escaped, so a mail stays on one line.
    const std::string line =
        nlohmann::json{{"to", mail.to}, {"subject", mail.subject}, {"body", mail.body}}.dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace) +
        "\n";
    const std::lock_guard lock(mutex_);
    // One write() per mail with O_APPEND, so a reader never sees half a line.
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot open outbox " + file_.string() + ": " +
                                 std::strerror(errno));
    // The descriptor is closed before the result is checked, so the throw below does not leak it;
    // -1 and a short write both fail the comparison.
    const auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
    if (written != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("cannot write outbox " + file_.string());
}

SmtpMailer::SmtpMailer(SmtpSettings settings) : settings_(std::move(settings)) {}

namespace {

// A verification code is useless to a user who waited longer than this for it to be sent.
constexpr long kSmtpConnectTimeoutSeconds = 10;
constexpr long kSmtpTimeoutSeconds = 30;

struct Upload {
    std::string data;
    std::size_t offset = 0;
};

std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    // The copy is bounded by what is left: 20000 bytes read through a 16384-byte buffer give
    // 16384, 3616 and then 0, which libcurl takes as the end of the message.
    const std::size_t n = std::min(size * count, upload->data.size() - upload->offset);
    std::memcpy(buffer, upload->data.data() + upload->offset, n);
    upload->offset += n;
    return n;
}

// RFC 2047 encoded-word, for the Chinese subject.
std::string encode_header(const std::string& text) {
    // The length macro counts the terminating NUL: three input bytes reserve 5 here, and the
    // resize below leaves the 4 base64 characters.
    std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return "=?UTF-8?B?" + out + "?=";
}

bool safe_header_value(const std::string& value) {
    return value.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

void SmtpMailer::send(const Mail& mail) {
    // The addresses go into the headers verbatim, where a line break would begin another header;
    // the subject is not checked because its base64 form contains no line break.
    if (!safe_header_value(mail.to) || !safe_header_value(settings_.from))
        throw std::runtime_error("mail address contains a line break");
    std::time_t now = std::time(nullptr);
    char date[64];
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    std::string body = mail.body;
    // Dot-stuffing is done by libcurl; normalise line ends to CRLF.
    std::string crlf;
    // Dropping each CR and expanding each LF brings "a\nb" and "a\r\nb" to the same "a\r\nb".
    for (char c : body) {
        if (c == '\n')
            crlf += "\r\n";
        else if (c != '\r')
            crlf += c;
    }
    Upload upload;
    upload.data = "Date: " + std::string(date) + "\r\nTo: <" + mail.to + ">\r\nFrom: <" +
                  settings_.from + ">\r\nSubject: " + encode_header(mail.subject) +
                  "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                  "Content-Transfer-Encoding: 8bit\r\n\r\n" +
                  crlf + "\r\n";

    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        throw std::runtime_error("cannot start libcurl");
    // libcurl keeps pointers to this list and to `upload`, so both must outlive curl_easy_perform;
    // string options are copied, which is why temporaries will do for them.
    curl_slist* recipients = curl_slist_append(nullptr, ("<" + mail.to + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_URL, settings_.url.c_str());
    if (!settings_.user.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, settings_.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, settings_.password.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_USE_SSL,
                     settings_.require_tls ? CURLUSESSL_ALL : CURLUSESSL_TRY);
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, ("<" + settings_.from + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_upload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kSmtpConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kSmtpTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK)
        throw std::runtime_error(std::string("SMTP delivery failed: ") + curl_easy_strerror(rc));
}

}  // namespace morvalen::mail
