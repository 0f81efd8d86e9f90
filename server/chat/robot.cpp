/*
 * Answers text messages sent to the assistant's account with prepared help texts that appear to be
 * typed piece by piece. `on_message` filters what arrives and queues questions; one worker thread
 * takes them in order, picks a text by keyword, sends a message without text and then rewrites its
 * payload as pieces are added. `mutex_` guards the queue, the quit flag and the map of users being
 * answered, while each question's stop flag is an atomic shared between that map and the worker.
 * The service is held by reference, so it has to outlive the robot.
 */
#include "chat/robot.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <string_view>
#include <vector>

#include "chat/failure.hpp"
#include "chat/message_json.hpp"
#include "chat/service_common.hpp"

namespace morvalen::chat {

using namespace detail;

namespace {

constexpr int kChatbotPlugin = 2;
constexpr int kStopRequest = 22;

// Sixteen random bytes become 32 lower-case hex digits, high half first: 0xA7 gives "a7".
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
        // The lead byte tells the length of the character: "文" starts with 0xE6 and so takes 3
        // bytes. If the text ends inside a character, `append` stops at the end and the loop
        // finishes.
        const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        piece.append(text, i, len);
        i += len;
        if (++count == chars) {
            out.push_back(std::move(piece));
            // A moved-from string has an unspecified value, so it is cleared before the next piece
            // is collected.
            piece.clear();
            count = 0;
        }
    }
    if (!piece.empty())
        out.push_back(std::move(piece));
    return out;
}

// `data` is itself a JSON text inside the payload, so a reader parses twice. It carries all chunks
// written so far, not just the newest, so each update can replace the one before.
json robot_payload(const std::vector<std::string>& chunks, bool finished, const std::string& id) {
    json data{{"chatbotPlugin", kChatbotPlugin},
              {"chunks", chunks},
              {"isFinished", finished ? 1 : 0},
              {"sequence", id}};
    return {{"data", data.dump()}, {"description", ""}, {"extension", ""}};
}

// The views point at string literals, which live as long as the program; text built at run time
// would dangle here. Keywords have to be lower case, because only the question is lowered before
// matching.
struct Topic {
    std::vector<std::string_view> keywords;
    std::string_view text;
};

// The help texts by topic, in Chinese like the rest of the program. A question is matched by the
// keywords it contains; the topic with the most matches answers, the earlier one on a tie.
const std::vector<Topic>& topics() {
    static const std::vector<Topic> kTopics{
        {{"文件", "图片", "照片", "视频", "附件", "上传", "下载", "截图", "file", "image", "photo",
          "video"},
         "**发送文件、图片和视频**\n\n"
         "- 点击输入框上方工具栏的“图片”“文件”或“视频”按钮选择要发送的内容。\n"
         "- 也可以把文件直接拖进输入框，或粘贴剪贴板里的截图。\n"
         "- 发送时气泡下方会显示进度；失败的消息旁有红色“!”，点击即可重发。\n"
         "- 点击收到的文件即可下载保存，点击图片可放大、旋转和保存。"},
        {{"群", "group", "@"},
         "**群聊**\n\n"
         "- 点击会话列表上方的“+”，选择“发起群聊”，勾选好友即可建群。\n"
         "- 在群里输入 @ 可以提醒某位成员，也可以 @所有人。\n"
         "- 点击聊天窗口右上角的群管理图标，可以查看成员、修改群名和群公告、邀请或移出成员。\n"
         "- 不想被打扰时，右键会话选择“消息免打扰”。"},
        {{"好友", "朋友", "联系人", "通讯录", "加人", "添加", "申请", "拉黑", "friend", "contact"},
         "**好友与联系人**\n\n"
         "- 在通讯录里搜索对方的账号或 Morvalen ID，发送好友申请。\n"
         "- 收到的申请在通讯录的“新的朋友”里，可以同意或拒绝。\n"
         "- 点击好友头像可以查看资料、设置备注或发起单聊。\n"
         "- 在设置里可以选择加好友时是否需要验证。"},
        {{"安全", "加密", "影子", "隐私", "身份", "vip", "secure", "privacy"},
         "**安全模式**\n\n"
         "- 进入 VIP 群时，程序会自动切换到你的影子身份，看到“您已经进入安全加密模式”即已生效。\n"
         "- 在安全模式下，其他成员只能看到影子身份，看不到你的真实账号。\n"
         "- 所有文字消息在离开本机前都会加密。\n"
         "- 离开 VIP 群后，程序会自动切回你的真实身份。"},
        {{"设置", "资料", "头像", "昵称", "密码", "邮箱", "通知", "退出", "注销", "setting",
          "profile", "password"},
         "**设置**\n\n"
         "- 点击左侧导航栏底部的头像或设置图标，打开个人资料与设置。\n"
         "- 可以修改头像、昵称、个性签名，绑定邮箱，修改密码。\n"
         "- 可以打开或关闭消息已读回执和在线状态显示。\n"
         "- 在设置菜单中可以退出登录或注销账号。"},
    };
    return kTopics;
}

// Bytes of multi-byte UTF-8 characters lie outside A to Z, so Chinese text passes through
// unchanged.
std::string lower_ascii(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

// A keyword counts once however often it occurs. "怎么上传图片" hits two keywords of the file topic and
// gets that text; a question without any hit gets the general help.
std::string Robot::answer_for(const std::string& question) {
    const auto text = lower_ascii(question);
    const Topic* best = nullptr;
    std::size_t best_hits = 0;
    for (const auto& topic : topics()) {
        std::size_t hits = 0;
        for (const auto keyword : topic.keywords)
            if (text.find(keyword) != std::string::npos)
                ++hits;
        // Strictly greater keeps the earlier topic on a tie: "在群里发文件" scores one for files and one
        // for groups, and files answer.
        if (hits > best_hits) {
            best = &topic;
            best_hits = hits;
        }
    }
    return best ? std::string(best->text) : help_text();
}

// The profile is ensured before the thread starts, so the worker cannot send from an account that
// is not there yet. Starting the thread in the body also means `run` finds every member
// constructed.
Robot::Robot(Service& service, Pacing pacing) : service_(service), pacing_(pacing) {
    service_.ensure_user(kUserID, kNick);
    worker_ = std::thread([this] { run(); });
}

// Setting `quit_` under the lock keeps the worker from missing the wake-up between its check and
// its sleep. The lock is released before the join because the worker needs it to finish its round.
// Questions still queued are dropped, and an answer in progress ends at its next look at the stop
// flag.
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
    // The robot's own messages are skipped, so it never answers itself.
    if (from.empty() || from == kUserID)
        return;
    const auto type = message.value("type", "");
    if (type == "custom") {
        // A stop request ends the answer being written to this user; other custom data is ignored.
        const auto data = json::parse(message["payload"].value("data", ""), nullptr, false);
        if (data.is_object() && data.value("src", 0) == kStopRequest) {
            std::lock_guard lock(mutex_);
            // The entry exists from queueing on, so a question still waiting can be stopped too;
            // its answer is then sent and closed without any text.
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
        // Shared ownership lets the worker read the flag without `mutex_`.
        auto stop = std::make_shared<std::atomic<bool>>(false);
        current_[from] = stop;
        queue_.push_back(
            {from, message.value("payload", json::object()).value("text", ""), std::move(stop)});
    }
    wake_.notify_one();
}

void Robot::run() {
    for (;;) {
        Question question;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
            // Checked before the queue is touched, so quitting wins over waiting questions.
            if (quit_)
                return;
            question = std::move(queue_.front());
            queue_.pop_front();
        }
        // An exception leaving the thread function would end the process, and the user's entry
        // below must be erased after a failure as well, or their later questions would all be
        // ignored.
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

// The message ID is chosen here because every later update addresses the message by it. Since one
// worker serves everyone, other users wait while an answer is being written.
void Robot::answer(const Question& question) {
    const auto pieces = utf8_chunks(answer_for(question.text), pacing_.chunk_chars);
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
        // Looked at after the pause, so a stop arriving during it still holds back the next piece:
        // stopped in the third pause, an answer keeps two pieces.
        if (question.stop->load())
            break;
        written.push_back(piece);
        service_.replace_payload(kUserID, id, robot_payload(written, false, id));
    }
    // Reached after a stop as well as after the last piece, so the message is marked finished with
    // whatever was written.
    service_.replace_payload(kUserID, id, robot_payload(written, true, id));
}

// Defined here because only the robot's growing answers need it.
void Service::replace_payload(const std::string& sender, const std::string& id,
                              const json& payload) {
    std::vector<Event> events;
    // The payload is stored first and the row read back, so the events carry the new text. Invalid
    // UTF-8 is replaced rather than making `dump` throw.
    write_ordered(events, [&](Connection& c) {
        repo::set_payload(c, id, sender,
                          payload.dump(-1, ' ', false, json::error_handler_t::replace));
        const auto row = repo::find_message(c, id);
        if (!row)
            fail(code::not_found, "The message does not exist.");
        // The sender is told in every case, the other side only in a one-to-one conversation. The
        // JSON is built separately for each viewer.
        std::vector<std::string> viewers{row->sender};
        if (row->conv_type == kConvTypeC2C)
            viewers.push_back(row->target);
        for (const auto& viewer : viewers)
            events.push_back({{viewer}, "message", {{"message", message_json(c, *row, viewer)}}});
    });
}

}  // namespace morvalen::chat
