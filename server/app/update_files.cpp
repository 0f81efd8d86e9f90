#include "app/update_files.hpp"

#include <memory>

#include "http/json.hpp"
#include "http/static_files.hpp"

namespace morvalen::app {

void mount_update_files(http::Router& router, const std::filesystem::path& data_dir) {
    // Rooted at the folder itself, so the static-file rules (no dot segments, no symlink that
    // leads outside) keep every request inside it.
    const auto files = std::make_shared<const http::StaticFiles>(data_dir / kUpdateFilesFolder);
    router.add_prefix(
        http::bhttp::verb::get, std::string(kUpdateFilesPrefix),
        [files](const http::RequestContext& ctx) -> http::Response {
            const std::string_view name = ctx.path.substr(kUpdateFilesPrefix.size());
            if (!name.empty() && name.find('/') == std::string_view::npos) {
                if (auto file =
                        files->serve(ctx.request, ctx.path.substr(kUpdateFilesPrefix.size() - 1)))
                    return std::move(*file);
            }
            return http::json_response(ctx.request, http::bhttp::status::not_found,
                                       {{"success", false}, {"message", "no such update file"}});
        });
}

}  // namespace morvalen::app
