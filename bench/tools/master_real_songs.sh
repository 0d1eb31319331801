#!/bin/sh
# Masters real songs with vdr-master at five target/ceiling pairs, on one core and on two, and
# prints one line per run: the passes it took, the written file's true peak (libebur128's 4x and
# the command's own 8x reconstruction), its loudness and the wall time against one analysis.
# Songs in any format the command reads (Ogg, FLAC, WAV, ...); nothing here installs them.
#
#   bench/tools/master_real_songs.sh build/tools/vdr-master song1.ogg song2.ogg ...
#
# CPUS lists the core sets to run on (default "0 0,1", for taskset -c); PAIRS the target/ceiling
# pairs (default "-24/-1 -14/-1 -9/-1 -6/-1 -9/-0.1").
set -eu
command=$1
shift
cpus=${CPUS:-"0 0,1"}
pairs=${PAIRS:-"-24/-1 -14/-1 -9/-1 -6/-1 -9/-0.1"}
work=$(mktemp -d /tmp/vdr-real-songs-XXXXXX)
trap 'rm -rf "$work"' EXIT

printf '%-5s %-22s %6s %5s %3s %6s %8s %8s %8s %7s %6s %4s\n' cores song target ceil ok passes 'tp 4x' 'tp 8x' LUFS 'wall s' 'x ana' exit
for cores in $cpus; do
    for song in "$@"; do
        name=$(basename "$song")
        for pair in $pairs; do
            target=${pair%/*}
            ceiling=${pair#*/}
            status=0
            taskset -c "$cores" "$command" "$song" -o "$work/master.wav" --target "$target" --ceiling "$ceiling" \
                --quiet --stats >"$work/out" 2>&1 || status=$?
            awk -v cores="$cores" -v song="$name" -v target="$target" -v ceiling="$ceiling" -v status="$status" '
                /mastering again/ { again++ }
                /^Passes:/ { passes = $2; first = $(NF - 1) }
                /^Written file \(libebur128\)/ { lufs = $4; tp4 = $7 }
                /^Written file \(8x reconstruction\)/ { tp8 = $5 }
                /^Wall time:/ { wall = $3; for (i = 1; i <= NF; i++) if ($i == "analysing") ana = $(i + 1) }
                END {
                    if (passes == "") passes = again + 1
                    if (first == "" || first == 0) first = ana / passes
                    if (tp8 == "") tp8 = "-"
                    held = (tp4 != "" && tp4 + 0 <= ceiling + 0.005 && (tp8 == "-" || tp8 + 0 <= ceiling + 0.005) &&
                            lufs - target <= 0.0505 && target - lufs <= 0.0505) ? "yes" : "NO"
                    printf "%-5s %-22s %6s %5s %3s %6s %8s %8s %8s %7s %6.1f %4s\n", cores, song, target, ceiling, held,
                           passes, tp4, tp8, lufs, wall, (first > 0 ? wall / first : 0), status
                }' "$work/out"
        done
    done
done
