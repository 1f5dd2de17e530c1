#!/usr/bin/env python3
"""The table of scripts/bench-instructions, from the dumps of tw_bench_peers --instructions.

  instruction_counts.py <run folder> <run folder>   checks that the two runs counted alike and
                                                    prints the table (Markdown) and the ratios
  instruction_counts.py --self-test                 checks the reading of a dump and the fit

A run folder holds the dumps of one run of tw_bench_peers --instructions under callgrind
(--dump-instr=yes). Each dump is named by its client request: "count <id> <block> <run> <calls>"
holds the instructions of <calls> process calls at that block size, "footprint <id> 32 <run> 1"
those of one block, whose executed instruction addresses give the code it touches.

The code touched is counted in bytes, the distinct instructions executed, each with its length
as objdump decodes it at that address (callgrind writes a shared object's addresses as offsets
into the file, which objdump reads), and in the 64-byte lines those bytes lie on. Both are split
by where the code lives: the plug-in's own object
(for the product, its symbols outside juce:: and Steinberg::), JUCE's VST3 wrapper and library
in the product's bundle (juce:: and Steinberg:: symbols), the system's libraries (libc, libm,
libstdc++), and the host (the benchmark's own parameter queue, which the product reads during its
call).

Exit status 1, with both runs' counts, when a count differs between them by TOLERANCE or more.
"""

import bisect
import collections
import os
import re
import subprocess
import sys
import tempfile

BLOCK_SIZES = (32, 64, 512, 2048)
RUNS = (('steady', 'no parameter change'), ('automated', 'one change of the threshold per block'))
CONTESTANTS = (('calf', 'Calf Compressor'), ('zam', 'ZamCompX2'), ('lsp-stereo', 'LSP Compressor Stereo'),
               ('lsp-ms', 'LSP Compressor MidSide'), ('tw-default', 'product, default'),
               ('tw-worst', 'product, worst case'))
PLACES = ('own', 'JUCE', 'system', 'host')

# The product's counts vary a little from run to run, the peers' not at all: its own message
# thread (a timer every 5 ms) decides whether a parameter change finds the previous hand-over
# still pending, and the heap's layout, which that thread's timing moves, the alignment of the
# buffers memcpy copies. Far less than any comparison needs; more is a fault of the measurement.
TOLERANCE = 1e-4

Dump = collections.namedtuple('Dump', 'kind id block run calls instructions executed')


def read_dump(path):
    """The dump's label, its instructions (the sum of its self costs) and the executed addresses
    as {(object, function): set of addresses}."""
    label = None
    instructions = 0
    executed = collections.defaultdict(set)
    names = {}
    obj = fn = ''
    last = [0, 0]
    after_calls = False

    def name(kind, text):
        m = re.match(r'\((\d+)\)\s*(.*)$', text)
        if not m:
            return text
        key = (kind, m.group(1))
        if m.group(2):
            names[key] = m.group(2)
        if key not in names:
            raise ValueError('%s: %s=(%s) used before it was named' % (path, kind, m.group(1)))
        return names[key]

    def position(field, index):
        if field == '*':
            return last[index]
        if field[0] in '+-':
            return last[index] + int(field)
        return int(field, 0)

    with open(path) as dump:
        for line in dump:
            line = line.rstrip('\n')
            if line.startswith('desc: Trigger: Client Request: '):
                label = line[len('desc: Trigger: Client Request: '):]
            elif line.startswith(('ob=', 'fn=')):
                kind, text = line.split('=', 1)
                if kind == 'ob':
                    obj = name('ob', text)
                else:
                    fn = name('fn', text)
            elif line.startswith(('cob=', 'cfn=', 'fl=', 'fi=', 'fe=', 'cfi=', 'cfl=')):
                kind, text = line.split('=', 1)
                name({'cob': 'ob', 'cfn': 'fn'}.get(kind, 'fl'), text)
            elif line.startswith('calls='):
                # The target's position is written relative to the last cost line but does not
                # move it; the next line is the call's inclusive cost at the call site.
                after_calls = True
            elif line and (line[0] in '+-*' or line[0].isdigit()):
                fields = line.split()
                address, source_line = position(fields[0], 0), position(fields[1], 1)
                last = [address, source_line]
                cost = int(fields[2]) if len(fields) > 2 else 0
                if not after_calls and cost > 0:
                    instructions += cost
                    executed[(obj, fn)].add(address)
                after_calls = False
    if label is None:
        return None
    kind, ident, block, run, calls = label.split()
    return Dump(kind, ident, int(block), run, int(calls), instructions, executed)


def read_run(folder):
    dumps = {}
    for entry in sorted(os.listdir(folder)):
        if re.match(r'callgrind\.out\.\d+$', entry):
            dump = read_dump(os.path.join(folder, entry))
            if dump is not None:
                dumps[(dump.kind, dump.id, dump.block, dump.run)] = dump
    return dumps


SYSTEM_LIBRARY = re.compile(r'(libc|libm|libmvec|libstdc\+\+|libgcc_s|libpthread|ld-linux[-\w]*)\.so')


def place_of(obj, fn):
    """Where executed code lives (see the module's description)."""
    name = os.path.basename(obj)
    if name == 'tw_bench_peers':
        return 'host'
    if SYSTEM_LIBRARY.match(name):
        return 'system'
    if '.vst3/' in obj:
        qualified = fn.split('(')[0]
        while '<' in qualified:
            qualified = re.sub(r'<[^<>]*>', '', qualified)
        words = qualified.split()
        return 'JUCE' if words and words[-1].startswith(('juce::', 'Steinberg::')) else 'own'
    return 'own'


def instruction_starts(obj, low, high):
    """The addresses at which objdump decodes an instruction in [low, high] of the object, and
    one past the last."""
    listing = subprocess.run(['objdump', '-d', '--no-show-raw-insn', '--start-address=%#x' % low,
                              '--stop-address=%#x' % (high + 16), obj],
                             capture_output=True, text=True, check=True).stdout
    return [int(m.group(1), 16) for m in re.finditer(r'^\s*([0-9a-f]+):\t', listing, re.M)]


def code_touched(executed):
    """{place: (bytes, 64-byte lines)}: the distinct code bytes of the instructions executed, and
    the distinct lines they lie on, per place; and how many executed addresses objdump did not
    decode (counted as one byte each). An address inside an instruction (valgrind runs fstcw as
    fwait and fnstcw) counts the instruction that holds it."""
    by_object = collections.defaultdict(dict)
    for (obj, fn), addresses in executed.items():
        for address in addresses:
            by_object[obj][address] = place_of(obj, fn)
    touched = {place: set() for place in PLACES}
    unknown = 0
    for obj, places in by_object.items():
        try:
            starts = instruction_starts(obj, min(places), max(places)) if os.path.isfile(obj) else []
        except subprocess.CalledProcessError:
            starts = []
        for address, place in places.items():
            i = bisect.bisect_right(starts, address) - 1
            if 0 <= i < len(starts) - 1 and starts[i + 1] - starts[i] <= 15 and address < starts[i + 1]:
                touched[place].update((obj, byte) for byte in range(starts[i], starts[i + 1]))
            else:
                unknown += 1
                touched[place].add((obj, address))
    return {place: (len(b), len({(obj, byte // 64) for obj, byte in b})) for place, b in touched.items()}, unknown


def fit(points):
    """The least-squares line through (frames per block, instructions per call): the fixed part
    and the part per frame."""
    n = len(points)
    sx = sum(x for x, _ in points)
    sy = sum(y for _, y in points)
    sxx = sum(x * x for x, _ in points)
    sxy = sum(x * y for x, y in points)
    slope = (n * sxy - sx * sy) / (n * sxx - sx * sx)
    return (sy - slope * sx) / n, slope


def differences(first, second):
    """The counts the two runs do not agree on, as lines to print: those that differ by
    TOLERANCE or more (the run is refused), and those that differ by less."""
    refused, within = [], []
    for key in sorted(set(first) | set(second)):
        a = first[key].instructions if key in first else None
        b = second[key].instructions if key in second else None
        if a == b:
            continue
        line = '%s %s block %d %s: %s and %s' % (key + (a, b))
        if a is None or b is None or abs(a - b) >= TOLERANCE * max(a, b):
            refused.append(line)
        else:
            within.append(line)
    return refused, within


def grouped(number):
    return '{:,}'.format(int(round(number)))


def kib(count):
    return '%.1f' % (count / 1024.0)


def row_label(label, run):
    return label if run == 'steady' else label + ', one change per block'


def table(dumps):
    """The counts, the code touched and the ratios, as Markdown tables."""
    per_call = {}
    counts_table = ['| instructions per process call | %s | per frame at 32 | fixed + per frame |'
                    % ' | '.join(str(b) for b in BLOCK_SIZES),
                    '|---|%s---|---|' % ('---|' * len(BLOCK_SIZES))]
    code_table = ['| code one block of 32 touches, KiB | bytes: all (own / JUCE / system / host) | 64-byte lines: all (own / JUCE / system / host) |',
                  '|---|---|---|']
    notes = []
    for run, run_name in RUNS:
        for ident, label in CONTESTANTS:
            counts = []
            for block in BLOCK_SIZES:
                dump = dumps[('count', ident, block, run)]
                counts.append(dump.instructions / dump.calls)
                per_call[(ident, block, run)] = counts[-1]
            fixed, per_frame = fit(list(zip(BLOCK_SIZES, counts)))
            counts_table.append('| %s | %s | %.0f | %s + %.1f |' % (
                row_label(label, run), ' | '.join(grouped(c) for c in counts), counts[0] / 32.0, grouped(fixed), per_frame))

            touched, unknown = code_touched(dumps[('footprint', ident, 32, run)].executed)
            if unknown:
                notes.append('%s: %d executed addresses objdump did not decode, one byte each' % (row_label(label, run), unknown))
            columns = []
            for index, size in ((0, 1), (1, 64)):
                parts = [touched[place][index] * size for place in PLACES]
                total = sum(parts)
                columns.append('%s (%s)' % (kib(total), ' / '.join(kib(part) for part in parts)))
            code_table.append('| %s | %s |' % (row_label(label, run), ' | '.join(columns)))

    ratio_table = ['| instructions, ratio | %s |' % ' | '.join(str(b) for b in BLOCK_SIZES),
                   '|---|%s' % ('---|' * len(BLOCK_SIZES))]
    for ident, baseline, what in (('tw-default', 'calf', 'default / Calf'), ('tw-worst', 'lsp-ms', 'worst case / LSP MidSide')):
        for run, run_name in RUNS:
            ratio_table.append('| %s, %s | %s |' % (what, run_name, ' | '.join(
                '%.2f' % (per_call[(ident, b, run)] / per_call[(baseline, b, run)]) for b in BLOCK_SIZES)))
    return '\n'.join(counts_table + [''] + code_table + [''] + ratio_table + ([''] + notes if notes else []))


#==============================================================================
SELF_TEST_DUMP = """# callgrind format
version: 1
creator: callgrind-3.19.0
desc: Trigger: Client Request: footprint tw-default 32 steady 1

positions: instr line
events: Ir
summary: 26

ob=(1) /x/TW Compressor.vst3/Contents/x86_64-linux/TW Compressor.so
fl=(1) ???
fn=(1) juce::JuceVST3Component::process(Steinberg::Vst::ProcessData&)
0x1000 0 3
+4 0 2
cob=(2) /usr/lib/x86_64-linux-gnu/libc.so.6
cfn=(2) memcpy
calls=1 0x5000 0
+3 0 10
+5 * 1
fn=(3) void Engine::run<float>(juce::AudioBuffer<float>&)
0x2000 0 4
* * 1
calls=0 0x9000 0
0x2100 0 99
-2 0 5

ob=(2)
fl=(1)
fn=(2)
0x5000 0 10
calls=0 0x7000 +5
* 0 0
"""


def self_test():
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, 'callgrind.out.1')
        with open(path, 'w') as f:
            f.write(SELF_TEST_DUMP)
        dump = read_dump(path)
    product = '/x/TW Compressor.vst3/Contents/x86_64-linux/TW Compressor.so'
    wrapper = (product, 'juce::JuceVST3Component::process(Steinberg::Vst::ProcessData&)')
    engine = (product, 'void Engine::run<float>(juce::AudioBuffer<float>&)')
    libc = ('/usr/lib/x86_64-linux-gnu/libc.so.6', 'memcpy')
    # Self costs only: a call's inclusive cost (and the calls still open at the dump, calls=0)
    # neither adds to the count nor marks its call site executed a second time.
    expected = {wrapper: {0x1000, 0x1004, 0x100c}, engine: {0x2000, 0x20fe}, libc: {0x5000}}
    if dump.instructions != 26:
        failures.append('instructions %d, not 26' % dump.instructions)
    if dict(dump.executed) != expected:
        failures.append('executed %s, not %s' % (dict(dump.executed), expected))
    if (dump.kind, dump.id, dump.block, dump.run, dump.calls) != ('footprint', 'tw-default', 32, 'steady', 1):
        failures.append('label read as %s' % (dump[:5],))
    for (obj, fn), place in ((wrapper, 'JUCE'), (engine, 'own'), (libc, 'system'),
                             ((product, 'juce::dsp::IIR::Filter<float>::process() const'), 'JUCE'),
                             ((product, 'std::vector<juce::String>::~vector()'), 'own'),
                             (('/usr/lib/x86_64-linux-gnu/calf/calf.so', 'calf_plugins::compressor::process'), 'own'),
                             (('/usr/lib/x86_64-linux-gnu/libstdc++.so.6.0.30', 'std::ostream::flush()'), 'system'),
                             (('/b/bench/peers/tw_bench_peers', 'ParameterChanges::getParameterData(int)'), 'host')):
        if place_of(obj, fn) != place:
            failures.append('%s placed in %s, not %s' % (fn, place_of(obj, fn), place))
    # Exact lines come back exactly, over the block sizes the script uses.
    for fixed, per_frame in ((7270.0, 191.5), (0.0, 16.0), (-40.0, 375.25)):
        got = fit([(b, fixed + per_frame * b) for b in BLOCK_SIZES])
        if abs(got[0] - fixed) > 1e-6 * max(1.0, abs(fixed)) or abs(got[1] - per_frame) > 1e-9 * per_frame:
            failures.append('fit of %s + %s per frame gave %s' % (fixed, per_frame, got))
    # Two runs agree when every count is within the tolerance of the other's.
    key = ('count', 'calf', 32, 'steady')
    counted = {key: dump._replace(calls=2048, instructions=10 ** 7)}
    for other, refused, within in (({key: counted[key]._replace(instructions=10 ** 7 - 999)}, 0, 1),
                                   ({key: counted[key]._replace(instructions=10 ** 7 + 1001)}, 1, 0),
                                   ({}, 1, 0), (counted, 0, 0)):
        got = differences(counted, other)
        if (len(got[0]), len(got[1])) != (refused, within):
            failures.append('runs differing by %s refused %d times and tolerated %d, not %d and %d' % (
                other[key].instructions - 10 ** 7 if other else 'a missing dump', len(got[0]), len(got[1]), refused, within))
    for failure in failures:
        print('self-test: ' + failure)
    if not failures:
        print('self-test: the dump, the places and the fit read as expected')
    return 1 if failures else 0


def main(arguments):
    if arguments == ['--self-test']:
        return self_test()
    if len(arguments) != 2:
        print(__doc__)
        return 2
    first, second = read_run(arguments[0]), read_run(arguments[1])
    wanted = len(CONTESTANTS) * len(RUNS) * (len(BLOCK_SIZES) + 1)
    if len(first) != wanted:
        print('error: %s holds %d of the %d dumps a run makes' % (arguments[0], len(first), wanted))
        return 1
    refused, within = differences(first, second)
    if refused:
        print('error: the two runs counted differently (instructions of run 1 and run 2):\n  ' + '\n  '.join(refused))
        return 1
    print('The two runs agree on all %d counts (%s instructions in all)%s' % (
        len(first), grouped(sum(d.instructions for d in first.values())),
        ', to less than %g %% on these (run 1 and run 2):' % (100 * TOLERANCE) + '\n  ' + '\n  '.join(within) if within else '.'))
    print()
    print('Instructions per process call at each block size (48 kHz stereo, the drum signal, the settings of '
          'scripts/bench-peers); the code one block of 32 touches:\n')
    print(table(first))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
