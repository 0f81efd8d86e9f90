#pragma once
// The built-in robot account "@RBT#helper": it answers every text sent to it with a short
// Markdown help text about the product (by the question's topic, else the overview), written out in
// chunks (the robot message format: custom data with `chatbotPlugin` 2, `chunks`, `isFinished`),
// and stops an answer when the user sends a stop request (`src` 22).
//
// Thread-safety: `on_message` may be called from any thread; answers are written on the robot's
// own thread, one at a time, so no service worker waits for them.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "chat/service.hpp"

namespace morvalen::chat {

class Robot {
  public:
    static constexpr const char* kUserID = "@RBT#helper";
    static constexpr const char* kNick = "Morvalen 助手";

    struct Pacing {
        std::size_t chunk_chars = 12;
        std::chrono::milliseconds interval{60};
    };

    Robot(Service& service, Pacing pacing);
    Robot(const Robot&) = delete;
    Robot& operator=(const Robot&) = delete;
    ~Robot();

    // Every stored message; the robot acts on those sent to it.
    void on_message(const json& message);

    // The overview the robot writes when a question matches no topic (Markdown).
    static std::string help_text();
    // The help text for a question: the topic its keywords name, else the overview. Questions
    // arrive as sent; ciphertext matches no keyword and gets the overview.
    static std::string answer_for(const std::string& question);

  private:
    struct Question {
        std::string user;
        std::string text;
        std::shared_ptr<std::atomic<bool>> stop;
    };
    void run();
    void answer(const Question& question);

    Service& service_;
    Pacing pacing_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Question> queue_;
    // The stop flag of each user's answer that is queued or being written.
    std::unordered_map<std::string, std::shared_ptr<std::atomic<bool>>> current_;
    bool quit_ = false;
    std::thread worker_;
};

}  // namespace morvalen::chat
