// The signed-update subcommands' options and help texts; their work is in update_keys.cpp and
// publish.cpp.
#include "tools/pack/update_commands.h"

#include <cstdio>
#include <stdexcept>

#include "tools/pack/command_line.h"
#include "tools/pack/update_keys.h"

namespace tavrel {
namespace {

// Turns the text of `--feed-valid-days` into a number once parsing is over. Empty text stands for
// an option that was not given and yields `default_feed_valid_days`; anything else, "0" included,
// goes to `parse_number` with the longest period and the option's name. Publish, renew, rollout
// and rotate-key all come through here, so they share one default and one limit.
std::uint64_t valid_days(const std::string& text)
{
    return text.empty() ? default_feed_valid_days
                        : parse_number(text, longest_feed_valid_days, "--feed-valid-days");
}

// Declares the option for the subcommands that sign the feed. `into` is bound by reference and
// filled when the command line is parsed, so it must outlive this call; each caller passes a
// string of its own, which `run_update_command` later hands to `valid_days`.
void add_valid_days(CLI::App* command, std::string& into)
{
    // The 30 in this text is written out, not taken from `default_feed_valid_days`: whoever
    // changes that constant must change the help too.
    command->add_option("--feed-valid-days", into,
                        "days until installations refuse the feed as stale, unless it is "
                        "published or renewed again (default 30)")
        ->type_name("DAYS");
}

}  // namespace

// Declares the subcommands and binds their options to fields of `commands`. CLI11 keeps references
// to those fields and writes them during parsing, so `commands` must stay at the same address from
// here until `run_update_command` has read it. The order is this function, then the parse of
// `app`, then `run_update_command`, which dereferences the subcommand pointers stored here.
// Numeric options are bound to strings, so that an option left out can be told from one given as
// 0.
void add_update_commands(CLI::App& app, UpdateCommands& commands)
{
    commands.generate_key = app.add_subcommand(
        "generate-key", "make a key pair that signs a bundle's updates: FILE (secret, mode 0600) "
                        "and FILE.pub (public, for bundle --public-key)");
    commands.generate_key->add_option("--out", commands.key_out, "the secret key file to create")
        ->required()
        ->type_name("FILE");
    commands.generate_key->footer(
        "Neither file is ever overwritten. Keep FILE private and backed up, off the update "
        "server: whoever holds it can publish updates that every installation accepts. If it is "
        "lost, installations can no longer be updated; if it leaks, make a new key and move to "
        "it with rotate-key.");

    // Within this function the name hides the function `publish()`, which `run_update_command`
    // calls; that call could not be written here without qualifying it.
    PublishSettings& publish = commands.publish_settings;
    commands.publish = app.add_subcommand(
        "publish", "publish a bundle as the newest update: writes its archive, appcast.xml "
                   "(signed) and metadata.properties into the site directory");
    commands.publish->add_option("--bundle", publish.bundle, "the bundle to publish, e.g. Sample.app")
        ->required();
    commands.publish->add_option("--site", publish.site,
                                 "the directory that the bundle's feed URL names, as it is "
                                 "served (holds appcast.xml)")
        ->required()
        ->type_name("DIR");
    commands.publish->add_option("--key", publish.key, "the secret key file (from generate-key)")
        ->required()
        ->type_name("FILE");
    commands.publish->add_option("--notes", publish.notes,
                                 "release notes in UTF-8: plain text, HTML, or Markdown (.md), which is "
                                 "published as HTML")
        ->type_name("FILE");
    commands.publish->add_option("--channel", publish.channel,
                                 "publish into this channel only (installations that opted into "
                                 "it see the version; default: every installation)")
        ->type_name("NAME");
    commands.publish->add_option("--rollout-days", commands.publish_rollout_days,
                                 "reach a growing share of installations over DAYS, stoppable "
                                 "with the rollout command")
        ->type_name("DAYS");
    commands.publish->add_flag("--critical", publish.critical,
                               "an important update: no staged rollout, no Skip This Version, "
                               "and the offer says it is important");
    add_valid_days(commands.publish, commands.publish_valid_days);
    // Bound to text, so that "0" (no deltas) differs from no option at all. `write_site_parts`
    // makes at most one delta of a file from each earlier manifest: with three of them a changed
    // file gets up to three deltas, but only two when two of those versions held the same content.
    // The default named here repeats `default_delta_versions` in site_parts.h, and the two must
    // change together.
    commands.publish->add_option("--delta-versions", commands.delta_versions,
                                 "make deltas of the changed files from this many earlier "
                                 "versions, so that their installations download only what "
                                 "changed (default 3; 0 for none)")
        ->type_name("N");
    commands.publish->footer(
        "The bundle must be packed with --feed-url and --public-key; its version must be newer "
        "than every version in the feed, and its identifier the feed's. Earlier items stay in "
        "the feed. Beside the archive, each file's content goes to blobs/ once, the deltas to "
        "deltas/ and the version's manifest to manifests/. Upload the site directory after each "
        "publish.");

    commands.prune = app.add_subcommand(
        "prune", "remove from the site the contents and deltas that none of the newest versions "
                 "needs");
    commands.prune->add_option("--site", commands.prune_settings.site, "the directory that holds appcast.xml")
        ->required()
        ->type_name("DIR");
    // Required, so `run_update_command` parses it without first testing for empty text, as it must
    // for the optional numbers.
    commands.prune->add_option("--keep", commands.prune_keep,
                               "the newest versions whose installations and updates keep "
                               "everything they download")
        ->required()
        ->type_name("N");
    commands.prune->footer("Only files in blobs/ and deltas/ named as publish names them go; the "
                           "archives, the feed and the manifests stay.");

    RenewalSettings& renewal = commands.renewal_settings;
    commands.renew = app.add_subcommand(
        "renew", "sign the feed again as it is, with a new expiry, while no new version is published");
    commands.renew->add_option("--site", renewal.site, "the directory that holds appcast.xml")
        ->required()
        ->type_name("DIR");
    commands.renew->add_option("--key", renewal.key, "the feed's current secret key file")
        ->required()
        ->type_name("FILE");
    add_valid_days(commands.renew, commands.renewal_valid_days);
    commands.renew->footer("Installations refuse an expired feed; renew it (for example from a "
                           "weekly job) or publish before it expires.");

    RolloutSettings& rollout = commands.rollout_settings;
    commands.rollout = app.add_subcommand(
        "rollout", "pause, resume or complete the staged rollout of a published version, and "
                   "sign the feed again");
    commands.rollout->add_option("--site", rollout.site, "the directory that holds appcast.xml")
        ->required()
        ->type_name("DIR");
    commands.rollout->add_option("--key", rollout.key, "the feed's current secret key file")
        ->required()
        ->type_name("FILE");
    commands.rollout->add_option("--version", rollout.version, "the version whose rollout changes")
        ->required();
    CLI::Option* pause = commands.rollout->add_flag("--pause", commands.rollout_pause,
                                                    "hold the share where it is");
    CLI::Option* resume = commands.rollout->add_flag("--resume", commands.rollout_resume,
                                                     "go on from where the pause held it");
    CLI::Option* complete = commands.rollout->add_flag("--complete", commands.rollout_complete,
                                                       "let every installation see it now");
    // CLI11 makes an exclusion hold in both directions, and `excludes` returns the option it was
    // called on, so this line pairs `--pause` with each of the other two and the next adds the
    // remaining pair. Exclusions refuse two flags together, but not the absence of all three;
    // `run_update_command` tests for that.
    pause->excludes(resume)->excludes(complete);
    resume->excludes(complete);
    add_valid_days(commands.rollout, commands.rollout_valid_days);
    commands.rollout->footer("Installations follow at their next check once the feed is uploaded.");

    VerifySettings& verify = commands.verify_settings;
    commands.verify = app.add_subcommand(
        "verify", "check the live update site as installations of a bundle fetch it: the feed, "
                  "its signature and expiry, metadata.properties and every archive");
    CLI::Option* bundle = commands.verify->add_option("--bundle", verify.bundle,
                                                      "the bundle whose feed URL and key to use");
    CLI::Option* url = commands.verify->add_option("--feed-url", verify.feed_url, "the feed's URL, instead of a bundle");
    CLI::Option* key = commands.verify->add_option("--public-key", verify.public_key,
                                                   "the public key file (FILE.pub) that installations trust")
                           ->type_name("FILE.pub");
    // There are two ways to say what to verify: a bundle, or a URL together with a key. `needs`
    // works in one direction only, hence the two calls below: `--feed-url` alone and
    // `--public-key` alone are both refused, as is `--bundle` beside either. None of the three is
    // marked required, so the parser itself accepts a verify that names none of them.
    bundle->excludes(url)->excludes(key);
    url->needs(key);
    key->needs(url);
    commands.verify->add_flag("--download", verify.download,
                              "download every archive whole and check its digest and signature");
    commands.verify->footer("One line a check; exit status 1 when any line is an error. A warning "
                            "says the feed expires within 14 days: run renew before then.");

    RotationSettings& rotation = commands.rotation_settings;
    commands.rotate_key = app.add_subcommand(
        "rotate-key", "move the feed to a new key: adds a rotation signed by the current key "
                      "and signs the feed with the new one");
    commands.rotate_key->add_option("--site", rotation.site, "the directory that holds appcast.xml")
        ->required()
        ->type_name("DIR");
    commands.rotate_key->add_option("--key", rotation.key, "the feed's current secret key file")
        ->required()
        ->type_name("FILE");
    commands.rotate_key->add_option("--new-key", rotation.new_key,
                                    "the secret key file to move to (make it with generate-key)")
        ->required()
        ->type_name("FILE");
    add_valid_days(commands.rotate_key, commands.rotation_valid_days);
    commands.rotate_key->footer(
        "Installations that trust the old key accept the new one through the feed from then "
        "on. Publish later versions with --key NEW and pack them with --public-key NEW.pub.");
}

// Runs the subcommand that was parsed and returns true, or returns false when it was none of
// these, so that the caller can go on to its other commands. At most one branch runs in a call.
// Failures leave as exceptions, not as a return value.
bool run_update_command(UpdateCommands& commands)
{
    // The pointer is dereferenced on purpose: a `CLI::App` converts to true when it was parsed,
    // while the pointer itself is set for every subcommand that was declared, used or not.
    if (*commands.generate_key) {
        generate_key_files(commands.key_out);
        // Printed only after `generate_key_files` has returned, so a failure that throws never
        // announces a key.
        std::printf("The secret key is in %s: keep it private and backed up, off the update "
                    "server.\n",
                    commands.key_out.c_str());
        std::printf("The public key is in %s: pack bundles with --public-key %s.\n",
                    public_key_file(commands.key_out).c_str(),
                    public_key_file(commands.key_out).c_str());
        return true;
    }
    if (*commands.publish) {
        // All the numbers are read before `publish()` is called, so one that is refused with an
        // exception stops the command before publishing starts.
        commands.publish_settings.feed_valid_days = valid_days(commands.publish_valid_days);
        // Without the option the setting keeps the value it was initialised with. The text "0" is
        // not empty, so it is parsed and replaces that value.
        if (!commands.delta_versions.empty())
            commands.publish_settings.delta_versions =
                parse_number(commands.delta_versions, 100, "--delta-versions");
        if (!commands.publish_rollout_days.empty())
            commands.publish_settings.rollout_days =
                parse_number(commands.publish_rollout_days, 3650, "--rollout-days");
        publish(commands.publish_settings);
        return true;
    }
    if (*commands.prune) {
        commands.prune_settings.keep = parse_number(commands.prune_keep, 1000000, "--keep");
        prune_site(commands.prune_settings);
        return true;
    }
    if (*commands.renew) {
        commands.renewal_settings.feed_valid_days = valid_days(commands.renewal_valid_days);
        renew_feed(commands.renewal_settings);
        return true;
    }
    if (*commands.verify) {
        // Throwing turns reported errors into a failure of the command; returning true here would
        // make a site with errors look like a finished run.
        if (verify_site(commands.verify_settings) > 0)
            throw std::runtime_error("the site has errors (the lines above say which)");
        return true;
    }
    if (*commands.rollout) {
        // This must come before the choice below, whose last arm is `complete`: with no flag
        // given, the command would otherwise open the version to every installation.
        if (!commands.rollout_pause && !commands.rollout_resume && !commands.rollout_complete)
            throw std::runtime_error("rollout needs one of --pause, --resume and --complete");
        RolloutSettings& settings = commands.rollout_settings;
        // The order of the tests decides nothing, since the exclusions declared with the flags let
        // at most one of them be set.
        settings.change = commands.rollout_pause    ? RolloutChange::pause
                          : commands.rollout_resume ? RolloutChange::resume
                                                    : RolloutChange::complete;
        // The period is not carried over from the command that signed the feed before. After a
        // publish with `--feed-valid-days 60`, a `rollout --pause` without the option passes on
        // the default, not 60.
        settings.feed_valid_days = valid_days(commands.rollout_valid_days);
        change_rollout(settings);
        return true;
    }
    if (*commands.rotate_key) {
        commands.rotation_settings.feed_valid_days = valid_days(commands.rotation_valid_days);
        rotate_key(commands.rotation_settings);
        return true;
    }
    return false;
}

}  // namespace tavrel
