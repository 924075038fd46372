"""The run record as both programs keep it: one registry key with MAJIN (runs started) and RINGO (how the last
one ended). A record is None (no key) or a Record of values: an int is a REG_DWORD, a str a REG_SZ.
The Windows program keeps it in the Wine prefix's registry, the native one in a text file in the registry's
export format; each adapter reads and writes its own, and scenarios speak of Records only."""
from dataclasses import dataclass, field

KEY = r"HKEY_CURRENT_USER\Software\Quillfenworks\Whirligo\KABLOOEY"
EARLIER_KEY = r"HKEY_CURRENT_USER\Software\Quillfenworks\Whirligo\Spinflux"


@dataclass
class Record:
    values: dict = field(default_factory=dict)
    earlier_edition: bool = False   # the earlier edition's key is there too

    @staticmethod
    def of(majin, ringo, earlier_edition=False):
        return Record({"MAJIN": majin, "RINGO": ringo}, earlier_edition)

    def dwords(self):
        """(MAJIN, RINGO) when both are REG_DWORDs, else None."""
        m, r = self.values.get("MAJIN"), self.values.get("RINGO")
        return (m, r) if isinstance(m, int) and isinstance(r, int) else None

    def __repr__(self):
        vals = ", ".join(f"{k}={v!r}" for k, v in self.values.items())
        return f"Record({vals}{', +Spinflux' if self.earlier_edition else ''})"


def to_reg_text(rec):
    """The native program's file for a record, as a user's editor would write it."""
    lines = ["Windows Registry Editor Version 5.00", ""]
    if rec is not None:
        lines.append(f"[{KEY}]")
        for name, v in rec.values.items():
            if isinstance(v, int):
                lines.append(f'"{name}"=dword:{v & 0xFFFFFFFF:08x}')
            else:
                lines.append(f'"{name}"="{v}"')
        if rec.earlier_edition:
            lines += ["", f"[{EARLIER_KEY}]"]
    return "\n".join(lines) + "\n"


def from_reg_text(text):
    """The record a registry export holds (None when it has no record key). Only what the tests write and
    the program writes back is understood: dword and plain string values."""
    rec, section = None, None
    earlier = False
    for raw in text.splitlines():
        line = raw.strip()
        if line.startswith("[") and line.endswith("]"):
            section = line[1:-1]
            if section == KEY and rec is None:
                rec = Record()
            if section == EARLIER_KEY:
                earlier = True
            continue
        if section != KEY or not line.startswith('"') or "=" not in line:
            continue
        name, _, data = line.partition("=")
        name = name.strip('"')
        if data.startswith("dword:"):
            v = int(data[6:], 16)
            rec.values[name] = v - (1 << 32) if v >= 1 << 31 else v
        elif data.startswith('"') and data.endswith('"'):
            rec.values[name] = data[1:-1]
        else:
            rec.values[name] = data   # another type, kept as written
    if rec is not None:
        rec.earlier_edition = earlier
    return rec


@dataclass
class RecordFile:
    """The native program's record file as an editor or the file system may leave it: any text, any mode."""
    text: str
    mode: int = 0o644
