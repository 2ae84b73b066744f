// The subcommands of merva, one file each. Each adds itself to the command line with its
// options and runs from its callback; a failure is thrown as merva::Failure.
#pragma once

#include <CLI/CLI.hpp>

namespace merva {

void add_import_command(CLI::App& app);
void add_segments_command(CLI::App& app);
void add_render_command(CLI::App& app);
void add_export_command(CLI::App& app);
void add_shade_command(CLI::App& app);
void add_drape_command(CLI::App& app);
void add_color_command(CLI::App& app);

}  // namespace merva
