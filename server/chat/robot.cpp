#include "chat/robot.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include "chat/failure.hpp"
#include "chat/message_json.hpp"
#include "chat/service_common.hpp"

namespace morvalen::chat {

using namespace detail;

namespace {

constexpr int kChatbotPlugin = 2;
constexpr int kStopRequest = 22;

std::string random_id() {
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    return id;
}

// Splits UTF-8 text into pieces of about `chars` characters, never inside a character.
std::vector<std::string> utf8_chunks(const std::string& text, std::size_t chars) {
    std::vector<std::string> out;
    std::string piece;
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        piece.append(text, i, len);
        i += len;
        if (++count == chars) {
            out.push_back(std::move(piece));
            piece.clear();
            count = 0;
        }
    }
    if (!piece.empty())
        out.push_back(std::move(piece));
    return out;
}

json robot_payload(const std::vector<std::string>& chunks, bool finished, const std::string& id) {
    json data{{"chatbotPlugin", kChatbotPlugin},
              {"chunks", chunks},
              {"isFinished", finished ? 1 : 0},
              {"sequence", id}};
    return {{"data", data.dump()}, {"description", ""}, {"extension", ""}};
}

}  // namespace

Robot::Robot(Service& service, Pacing pacing) : service_(service), pacing_(pacing) {
    service_.ensure_user(kUserID, kNick);
    worker_ = std::thread([this] { run(); });
}

Robot::~Robot() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        for (auto& [user, stop] : current_)
            stop->store(true);
    }
    wake_.notify_all();
    worker_.join();
}

std::string Robot::help_text() {
    return "你好，我是 **Morvalen 助手**。我能帮你了解这些功能：\n\n"
           "- **发消息**：按 Enter 发送，Ctrl+Enter 换行；文字在离开本机前已加密。\n"
           "- **表情与文件**：工具栏可发送表情、图片、文件和视频，也可以直接粘贴或拖入输入框。\n"
           "- "
           "**引用与转发**"
           "：右键一条消息可以引用、复制、转发、撤回或删除；多选后可逐条或合并转发。\n"
           "- **群聊**：点击会话列表上方的 “+” 发起单聊或群聊，输入 @ 可提醒群成员。\n"
           "- **安全模式**：进入 VIP 群时会自动切换到影子身份，其他成员看不到你的真实账号。\n\n"
           "还有问题？直接发给我，或点击“停止回答”随时打断我。";
}

void Robot::on_message(const json& message) {
    if (message.value("to", "") != kUserID || message.value("conversationType", "") != "C2C")
        return;
    const auto from = message.value("from", "");
    if (from.empty() || from == kUserID)
        return;
    const auto type = message.value("type", "");
    if (type == "custom") {
        // A stop request ends the answer being written to this user; other custom data is ignored.
        const auto data = json::parse(message["payload"].value("data", ""), nullptr, false);
        if (data.is_object() && data.value("src", 0) == kStopRequest) {
            std::lock_guard lock(mutex_);
            if (auto it = current_.find(from); it != current_.end())
                it->second->store(true);
        }
        return;
    }
    if (type != "text")
        return;
    {
        std::lock_guard lock(mutex_);
        if (quit_ || current_.contains(from))
            return;  // one answer per user at a time
        auto stop = std::make_shared<std::atomic<bool>>(false);
        current_[from] = stop;
        queue_.push_back({from, std::move(stop)});
    }
    wake_.notify_one();
}

void Robot::run() {
    for (;;) {
        Question question;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
            if (quit_)
                return;
            question = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            answer(question);
        } catch (const Failure& f) {
            spdlog::warn("robot: answer to {} failed: {}", question.user, f.what());
        } catch (const std::exception& e) {
            spdlog::warn("robot: answer to {} failed: {}", question.user, e.what());
        }
        std::lock_guard lock(mutex_);
        current_.erase(question.user);
    }
}

void Robot::answer(const Question& question) {
    const auto pieces = utf8_chunks(help_text(), pacing_.chunk_chars);
    const auto id = random_id();
    std::vector<std::string> written;
    const Caller robot{kUserID};
    service_.handle(robot, "message.send",
                    {{"message",
                      {{"ID", id},
                       {"conversationType", "C2C"},
                       {"to", question.user},
                       {"type", "custom"},
                       {"payload", robot_payload(written, false, id)}}}});
    for (const auto& piece : pieces) {
        std::this_thread::sleep_for(pacing_.interval);
        if (question.stop->load())
            break;
        written.push_back(piece);
        service_.replace_payload(kUserID, id, robot_payload(written, false, id));
    }
    service_.replace_payload(kUserID, id, robot_payload(written, true, id));
}

// Defined here because only the robot's growing answers need it.
void Service::replace_payload(const std::string& sender, const std::string& id,
                              const json& payload) {
    std::vector<Event> events;
    write_ordered(events, [&](Connection& c) {
        repo::set_payload(c, id, sender,
                          payload.dump(-1, ' ', false, json::error_handler_t::replace));
        const auto row = repo::find_message(c, id);
        if (!row)
            fail(code::not_found, "The message does not exist.");
        std::vector<std::string> viewers{row->sender};
        if (row->conv_type == kConvTypeC2C)
            viewers.push_back(row->target);
        for (const auto& viewer : viewers)
            events.push_back({{viewer}, "message", {{"message", message_json(c, *row, viewer)}}});
    });
}

}  // namespace morvalen::chat
