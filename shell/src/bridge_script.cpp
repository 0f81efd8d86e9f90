#include "bridge_script.hpp"

namespace morvalen {
namespace {

// What the page gets (in the page's own script world):
//   __SHELL_INTERNALS__.invoke(cmd, args?) -> Promise; rejects with the native error text.
//   __SHELL_INTERNALS__.listen(event, handler) -> Promise<unlisten: () => Promise<void>>;
//       handler receives { event, id, payload }.
//   __SHELL_INTERNALS__.deliver(batch): used by the shell to hand over queued events.
//
// The page's world has no message channel to the shell at all: invoke hands each call to the
// relay (kRelayScript, in the shell's own script world of the same document) as an event on the
// document, and the relay's answer comes back the same way. Only scripts that can reach this
// document can call, which a frame of another origin cannot.
constexpr std::string_view kPageScript = R"JS((() => {
  'use strict';
  if (window.__SHELL_INTERNALS__) return;
  const pending = new Map();
  let nextCall = 1;

  document.addEventListener('@ANSWER_EVENT@', (e) => {
    if (typeof e.detail !== 'string') return;
    const { id, answer } = JSON.parse(e.detail);
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    call(answer);
  });

  function invoke(cmd, args) {
    let detail;
    const id = nextCall++;
    try {
      detail = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject('invalid arguments for ' + String(cmd) + ': ' + (e && e.message));
    }
    return new Promise((resolve, reject) => {
      pending.set(id, (answer) => {
        const r = JSON.parse(answer);
        if (r.ok) resolve(r.value);
        else reject(r.error);
      });
      // The relay takes the call by cancelling the event; nobody taking it means no shell.
      const untaken = document.dispatchEvent(
        new CustomEvent('@CALL_EVENT@', { detail, cancelable: true }),
      );
      if (untaken) {
        pending.delete(id);
        reject(String(cmd) + ' refused: the shell does not answer this page');
      }
    });
  }

  const listeners = new Map();
  async function listen(event, handler) {
    if (typeof handler !== 'function') throw 'listen: the handler must be a function';
    const name = String(event);
    const id = await invoke('plugin:event|listen', { event: name });
    listeners.set(id, { event: name, handler });
    return async () => {
      if (listeners.delete(id)) await invoke('plugin:event|unlisten', { event: name, eventId: id });
    };
  }

  function deliver(batch) {
    for (const [event, payload] of batch) {
      for (const [id, l] of Array.from(listeners)) {
        if (l.event !== event || !listeners.has(id)) continue;
        try {
          l.handler({ event, id, payload });
        } catch (e) {
          console.error('[shell] event listener failed:', e);
        }
      }
    }
  }

  Object.defineProperty(window, '__SHELL_INTERNALS__', {
    value: Object.freeze({ invoke, listen, deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  // Dialog facility: the program's pages are not granted native message boxes, so alert shows
  // nothing and confirm rejects.
  window.alert = (message) => {
    invoke('plugin:dialog|message', { message: String(message) }).catch(() => {});
  };
  window.confirm = async (message) => invoke('plugin:dialog|confirm', { message: String(message) });

  // Link opening: links meant for a new window go to the system's handler instead.
  const external = /^(https?:\/\/|mailto:|tel:)/;
  function onClick(e) {
    const a = e.target instanceof Element ? e.target.closest('a') : null;
    if (!a) return;
    const href = a.href;
    if (href && external.test(href) && a.target === '_blank') {
      e.preventDefault();
      invoke('plugin:shell|open', { path: href }).catch((err) =>
        console.error('[shell] opening the link failed:', err),
      );
    }
  }
  const attach = () => document.body.addEventListener('click', onClick);
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', attach);
  else attach();
})();
)JS";

// The relay, injected into the shell's own script world of the main frame only: the message
// channel and the token exist in that world alone, so no page script, and no script of any
// other frame, can post to the shell. Each message reports the frame it comes from, read here
// where the page cannot tamper with it.
constexpr std::string_view kRelayScript = R"JS((() => {
  'use strict';
  const channel = window.webkit.messageHandlers['@HANDLER@'];
  const post = channel.postMessage.bind(channel);
  const token = '@TOKEN@';

  document.addEventListener('@CALL_EVENT@', (e) => {
    if (typeof e.detail !== 'string') return;
    let call;
    try {
      call = JSON.parse(e.detail);
    } catch {
      return;
    }
    e.preventDefault();
    const answer = (text) =>
      document.dispatchEvent(
        new CustomEvent('@ANSWER_EVENT@', { detail: JSON.stringify({ id: call.id, answer: text }) }),
      );
    const frame = { origin: location.origin, main: window === window.top };
    post(JSON.stringify({ token, frame, cmd: call.cmd, args: call.args })).then(answer, (err) =>
      answer(JSON.stringify({ ok: false, error: String((err && err.message) || err) })),
    );
  });
})();
)JS";

constexpr std::string_view kCallEvent = "morvalen-bridge-call";
constexpr std::string_view kAnswerEvent = "morvalen-bridge-answer";

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos;
         at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
}

}  // namespace

std::string bridge_page_script() {
    std::string script(kPageScript);
    replace_all(script, "@CALL_EVENT@", kCallEvent);
    replace_all(script, "@ANSWER_EVENT@", kAnswerEvent);
    return script;
}

std::string bridge_relay_script(std::string_view handler, std::string_view token) {
    std::string script(kRelayScript);
    replace_all(script, "@HANDLER@", handler);
    replace_all(script, "@TOKEN@", token);
    replace_all(script, "@CALL_EVENT@", kCallEvent);
    replace_all(script, "@ANSWER_EVENT@", kAnswerEvent);
    return script;
}

}  // namespace morvalen
