#pragma once
// Which browser origins may call the server, and the CORS headers that tell the browser so.
// Allowed: the desktop shell's origin, every origin the server itself serves (each line's
// http://host:port, with localhost and 127.0.0.1 interchangeable on loopback), and origins added by
// configuration; the Vite development server only when the operator asks for it, since any page
// served on that port of a user's machine would otherwise act with the user's session. Filled at
// start-up, read-only after.

#include <set>
#include <string>
#include <string_view>

#include "http/types.hpp"

namespace morvalen::http {

class CorsPolicy {
  public:
    CorsPolicy();

    void allow_origin(std::string origin);
    // The interface's development server (Vite on port 5173).
    void allow_development_origins();
    // Adds the origins under which a listener at host:port is reached.
    void allow_served_origin(std::string_view host, unsigned port);
    // Request headers a browser may send besides the CORS-safelisted ones.
    void allow_header(std::string header);

    bool is_allowed(std::string_view origin) const;

    // Adds Access-Control-Allow-Origin (and Vary) to a response when `origin` is allowed.
    template <class Body>
    void decorate(bhttp::response<Body>& response, std::string_view origin) const {
        response.set(bhttp::field::vary, "Origin");
        if (!origin.empty() && is_allowed(origin)) {
            response.set(bhttp::field::access_control_allow_origin, origin);
        }
    }

    // The answer to a preflight (OPTIONS with Access-Control-Request-Method): 204 with the allowed
    // methods and headers when the origin is allowed, 403 otherwise.
    StringResponse preflight(const Request& request) const;

  private:
    std::set<std::string, std::less<>> origins_;
    std::string allowed_headers_;
};

}  // namespace morvalen::http
