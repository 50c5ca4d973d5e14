"""The bench's one table: figure, value, spread, peer, ratio, target and a note that says whether
the target is met and whether a difference lies inside the noise of this run."""

import math


class Row:
    def __init__(self, figure, value="", spread="", peer="", ratio=None, target=None, note="",
                 checked=None):
        self.figure = figure
        self.value = value
        self.spread = spread
        self.peer = peer
        self.ratio = ratio          # a number or None
        self.target = target        # (text, predicate) or None
        self.checked = checked      # what the target's predicate is given; the ratio when None
        self.note = note
        self.section = False


def section(title):
    row = Row(title)
    row.section = True
    return row


def at_most(limit, digits=2):
    """A ratio target "≤ limit": met only by a ratio at or below it. A ratio above the limit by
    less than the noise band still misses; the row's note says that the run cannot tell the two
    apart, and more rounds or a quieter machine decide."""
    return (f"≤ {limit:.{digits}f}", lambda ratio: ratio <= limit)


def value_at_most(limit, text):
    """A target on the figure itself (an instruction count, a time), written as `text`."""
    return (text, lambda value: value <= limit)


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


def ms_range(pair):
    return f"{pair[0] * 1000:.1f}–{pair[1] * 1000:.1f}"


def ratio_range(pair):
    return f"{pair[0]:.2f}–{pair[1]:.2f}"


def count(n):
    return f"{n:,}"


def mib(n_bytes):
    return f"{n_bytes / 2**20:.1f} MiB"


def paired_note(paired):
    if math.isnan(paired.noise):
        return "too few rounds to judge noise"
    if paired.inside_noise:
        return f"inside the noise (±{paired.noise * 100:.1f} %)"
    return f"outside the noise (±{paired.noise * 100:.1f} %)"


def render(rows):
    header = ("figure", "value", "spread", "peer", "ratio", "target", "note")
    lines = []
    table = []
    for row in rows:
        if row.section:
            table.append(None)
            table.append((row.figure,))
            continue
        ratio = "" if row.ratio is None else f"{row.ratio:.3f}"
        target, verdict = "", ""
        if row.target is not None:
            target = row.target[0]
            checked = row.checked if row.checked is not None else row.ratio
            if checked is not None:
                verdict = "meets target" if row.target[1](checked) else "MISSES target"
        note = "; ".join(part for part in (verdict, row.note) if part)
        table.append((row.figure, row.value, row.spread, row.peer, ratio, target, note))
    widths = [len(h) for h in header]
    for entry in table:
        if entry is not None and len(entry) == len(header):
            widths = [max(w, len(str(cell))) for w, cell in zip(widths, entry)]
    def line(cells):
        return "  ".join(str(cell).ljust(width) for cell, width in zip(cells, widths)).rstrip()
    lines.append(line(header))
    lines.append("  ".join("-" * w for w in widths))
    for entry in table:
        if entry is None:
            lines.append("")
        elif len(entry) == 1:
            lines.append(f"[{entry[0]}]")
        else:
            lines.append(line(entry))
    return "\n".join(lines)
