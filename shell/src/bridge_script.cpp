#include "bridge_script.hpp"

namespace morvalen {
namespace {

// What the page gets:
//   __SHELL_INTERNALS__.invoke(cmd, args?) -> Promise; rejects with the native error text.
//   __SHELL_INTERNALS__.listen(event, handler) -> Promise<unlisten: () => Promise<void>>;
//       handler receives { event, id, payload }.
//   __SHELL_INTERNALS__.deliver(batch): used by the shell to hand over queued events.
constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.__SHELL_INTERNALS__) return;
  const channel = window.webkit.messageHandlers['@HANDLER@'];
  const post = channel.postMessage.bind(channel);
  const token = '@TOKEN@';

  function invoke(cmd, args) {
    let message;
    try {
      message = JSON.stringify({ token, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject('invalid arguments for ' + String(cmd) + ': ' + (e && e.message));
    }
    return post(message).then(
      (answer) => {
        const r = JSON.parse(answer);
        if (r.ok) return r.value;
        throw r.error;
      },
      (e) => {
        throw String((e && e.message) || e);
      },
    );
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

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos;
         at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
}

}  // namespace

std::string bridge_page_script(std::string_view handler, std::string_view token) {
    std::string script(kScript);
    replace_all(script, "@HANDLER@", handler);
    replace_all(script, "@TOKEN@", token);
    return script;
}

}  // namespace morvalen
