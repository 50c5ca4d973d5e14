// The command line of tavrel-pack's signed-update subcommands: generate-key, publish, renew,
// rotate-key and prune. main.cpp adds them beside the packing subcommands and runs the one given.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "tools/pack/prune.h"
#include "tools/pack/publish.h"
#include "tools/pack/verify.h"

namespace tavrel {

struct UpdateCommands {
    CLI::App* generate_key = nullptr;
    CLI::App* publish = nullptr;
    CLI::App* renew = nullptr;
    CLI::App* rotate_key = nullptr;
    CLI::App* prune = nullptr;
    CLI::App* rollout = nullptr;
    CLI::App* verify = nullptr;
    VerifySettings verify_settings;
    RolloutSettings rollout_settings;
    bool rollout_pause = false;
    bool rollout_resume = false;
    bool rollout_complete = false;
    std::string rollout_valid_days;
    std::string publish_rollout_days;
    std::string key_out;
    PublishSettings publish_settings;
    RenewalSettings renewal_settings;
    RotationSettings rotation_settings;
    PruneSettings prune_settings;
    std::string delta_versions;
    std::string prune_keep;
    std::string publish_valid_days;
    std::string renewal_valid_days;
    std::string rotation_valid_days;
};

void add_update_commands(CLI::App& app, UpdateCommands& commands);

// Runs the update subcommand that was given; false when none of them was.
bool run_update_command(UpdateCommands& commands);

}  // namespace tavrel
