/*
 * Turns vdr-master's arguments into Options, checking only their form: number options must be
 * plain decimals and flags must carry no value, while ranges are left for later. The range and
 * failure lines are built from each parameter's spec, so the usage text and error messages follow
 * the parameter table. parseOptions walks argv once, prints one failure line through fail and
 * stops at the first problem. The one check that spans options, --match without --reference, runs
 * after the loop.
 */
#include "CommandOptions.h"

#include "Parameters.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

namespace vdr
{

namespace vdrmaster
{
namespace
{
// A plain decimal number and nothing else: digits with at most one point and an optional sign;
// no exponent, no hex, no "inf" or "nan", nothing after it.
std::optional<double> parseDecimal(const juce::String& text)
{
    // The sign is taken off and put back after conversion, because std::from_chars does not accept
    // a leading '+'.
    std::string s = text.toStdString();
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-'))
    {
        negative = s[0] == '-';
        s.erase(0, 1);
    }
    int digits = 0, points = 0;
    for (const char c : s)
    {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return std::nullopt;
    }
    // This rejects "", "+", "." and "1.2.3". A sign on its own leaves s empty with no digits, so
    // s[0] below is only read when s has a digit.
    if (digits == 0 || points > 1) return std::nullopt;
    // ".5" becomes "0.5"; "5." is left as it is.
    if (s[0] == '.') s.insert(0, "0");
    double v = 0.0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
    // A digit string too long to fit a double gives an error from from_chars. The end check holds
    // that every character was used.
    if (error != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    // "-0" gives -0.0.
    return negative ? -v : v;
}

// A plain value as it is typed: no trailing zeros ("-24", "-0.1", "100").
std::string plain(double value)
{
    // The stream's default six significant digits print -24 as "-24" and 0.1 as "0.1", with no
    // trailing zeros.
    std::ostringstream text;
    text << value;
    return text.str();
}

// Gives the parameter's default in the same form as rangeText, for the usage lines.
std::string defaultText(const char* parameterId)
{
    return plain(vdrparam::spec(parameterId).defaultValue);
}
} // namespace

juce::String rangeText(const char* parameterId)
{
    const vdrparam::Spec& p = vdrparam::spec(parameterId);
    // Example: start -24, end -6 and suffix " LUFS" give "-24 to -6 LUFS".
    return plain(p.start) + " to " + plain(p.end) + p.suffix;
}

juce::String targetNeeds()
{
    return "--target needs a loudness from " + rangeText(vdrparam::target);
}

juce::String ceilingNeeds()
{
    return "--ceiling needs a level from " + rangeText(vdrparam::ceiling);
}

juce::String matchNeeds()
{
    return "--match needs an amount from " + rangeText(vdrparam::match);
}

void fail(const juce::String& text)
{
    std::cerr << "vdr-master: " << text << "\n";
}

void usage()
{
    std::cerr
        << "usage: vdr-master [INPUT] [-o OUTPUT] [--target LUFS] [--ceiling DBTP] [--reference FILE] "
           "[--match PERCENT]\n"
           "                  [--sample-peak] [--quiet] [--stats] [--]\n"
           "  INPUT      audio file to master (WAV, AIFF, FLAC, Ogg, MP3; mono or stereo, more than 3 s,\n"
           "             at most 30 minutes); without it a generated demo song is mastered\n"
           "  -o OUTPUT  WAV file to write (default: INPUT-master.wav, or veldrane-demo-master.wav), or a\n"
           "             folder ending in / that exists, to write that name inside it\n"
           "  --target   integrated loudness of the master, "
        << rangeText(vdrparam::target) << " (default " << defaultText(vdrparam::target)
        << ")\n"
           "  --ceiling  true-peak ceiling, "
        << rangeText(vdrparam::ceiling) << " (default " << defaultText(vdrparam::ceiling)
        << ")\n"
           "  --reference FILE  match the master to this song\n"
           "  --match    how far to match the reference, "
        << rangeText(vdrparam::match) << " (default " << defaultText(vdrparam::match)
        << ")\n"
           "  --sample-peak  hold the ceiling for sample peaks only\n"
           "  --quiet    no progress line\n"
           "  --stats    print the wall time and the peak memory at the end\n"
           "  --         every later argument is a file name\n"
           "exit status: 0 done, 1 failed (nothing written), 3 written but above the ceiling,\n"
           "             4 written but off the target loudness\n";
}

bool parseOptions(int argc, char** argv, Options& o)
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i)
    {
        juce::String arg = juce::String::fromUTF8(argv[i]);
        // A lone "-" or one followed by a digit ("-12") counts as a file name here. A value such
        // as "--target -12" still works because next() takes the following argument whatever it
        // looks like.
        const bool isOption = !optionsEnded && arg.startsWith("-") && arg.length() > 1 &&
                              !juce::CharacterFunctions::isDigit(arg[1]);
        // Only the first "--" ends the options; a later "--" is an input name.
        if (isOption && arg == "--")
        {
            optionsEnded = true;
            continue;
        }
        std::optional<juce::String> value;
        // The split happens only for options, so an input file named "a=b" keeps its name.
        // "--target=-12" gives the value "-12".
        if (isOption && arg.contains("="))
        {
            value = arg.fromFirstOccurrenceOf("=", false, false);
            arg = arg.upToFirstOccurrenceOf("=", false, false);
        }
        // Takes the "=" value first, or else uses up the next argument by advancing i. It returns
        // false at the end of argv.
        const auto next = [&]() -> bool
        {
            if (value) return true;
            if (i + 1 >= argc) return false;
            value = juce::String::fromUTF8(argv[++i]);
            return true;
        };
        // A missing value and one that is not a plain decimal get the same needs line. An
        // out-of-range number passes here.
        const auto number = [&](std::optional<double>& out, const juce::String& needs)
        {
            if (next())
                if ((out = parseDecimal(*value))) return true;
            fail(needs);
            return false;
        };
        // "--quiet=1" is refused; a flag may only be given bare.
        const auto flag = [&](bool& out)
        {
            if (value)
            {
                fail(arg + " takes no value");
                return false;
            }
            out = true;
            return true;
        };

        if (!isOption)
        {
            // A second positional argument fails, even if it names the same file.
            if (o.input.isNotEmpty())
            {
                fail("more than one input file");
                return false;
            }
            o.input = arg;
        }
        else if (arg == "-h" || arg == "--help")
        {
            usage();
            // Exits at once, so arguments after --help are never checked.
            std::exit(0);
        }
        else if (arg == "-o" || arg == "--output")
        {
            // "-o=" with nothing after it is refused, as is an empty next argument.
            if (!next() || value->isEmpty())
            {
                fail("-o needs a file name");
                return false;
            }
            o.output = *value;
        }
        else if (arg == "--target")
        {
            if (!number(o.target, targetNeeds())) return false;
        }
        else if (arg == "--ceiling")
        {
            if (!number(o.ceiling, ceilingNeeds())) return false;
        }
        else if (arg == "--match")
        {
            if (!number(o.match, matchNeeds())) return false;
        }
        else if (arg == "--reference")
        {
            if (!next() || value->isEmpty())
            {
                fail("--reference needs a file name");
                return false;
            }
            o.reference = *value;
        }
        else if (arg == "--sample-peak")
        {
            if (!flag(o.samplePeak)) return false;
        }
        else if (arg == "--quiet")
        {
            if (!flag(o.quiet)) return false;
        }
        else if (arg == "--stats")
        {
            if (!flag(o.stats)) return false;
        }
        else
        {
            fail("unknown option " + arg);
            return false;
        }
    }
    // Checked after the loop, so --match and --reference may come in either order.
    if (o.match && o.reference.isEmpty())
    {
        fail("--match needs --reference");
        return false;
    }
    return true;
}
} // namespace vdrmaster

} // namespace vdr
