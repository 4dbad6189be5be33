#!/usr/bin/python3
"""Reads the resources of a Windows executable back, with the pefile reader
(Debian's python3-pefile, so Debian's own python3), and prints them one fact
a line, for the release tests to compare:

  peresources.py FILE.exe

  version-fixed FileVersion 1.3.2026.0        the numbers of VS_FIXEDFILEINFO
  version-fixed ProductVersion 1.3.2026.0
  version-string CompanyName VELTRO           each string of StringFileInfo,
  ...                                         with its language block
  icon 16 32                                  each image of the first icon
  ...                                         group: its size and bits per pixel
  manifest-identity NAME VERSION ARCHITECTURE
  manifest-level asInvoker
  manifest-supportedOS {GUID}                 one line per system
  manifest-dpiAware false
  manifest-dpiAwareness unaware

Exit code 1 when the file is no PE image or has no resources.
"""
import struct
import sys
import xml.etree.ElementTree as ET

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24

NS = {
    "v1": "urn:schemas-microsoft-com:asm.v1",
    "v3": "urn:schemas-microsoft-com:asm.v3",
    "compat": "urn:schemas-microsoft-com:compatibility.v1",
    "ws2005": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
    "ws2016": "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
}


def resources(pe, kind):
    """(name or id, language, bytes) of each resource of the type."""
    out = []
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != kind:
            continue
        for name in entry.directory.entries:
            for lang in name.directory.entries:
                d = lang.data.struct
                out.append((name.id if name.id is not None else str(name.name), lang.id,
                            pe.get_data(d.OffsetToData, d.Size)))
    return out


def version_lines(pe):
    lines = []
    for fixed in getattr(pe, "VS_FIXEDFILEINFO", []):
        for field in ("FileVersion", "ProductVersion"):
            ms, ls = getattr(fixed, field + "MS"), getattr(fixed, field + "LS")
            lines.append(f"version-fixed {field} {ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}")
    for info in getattr(pe, "FileInfo", []):
        for block in info:
            for table in getattr(block, "StringTable", []):
                lang = table.LangID.decode()
                for key, value in table.entries.items():
                    lines.append(f"version-string {key.decode()} {value.decode()} [{lang}]")
    return lines


def icon_lines(pe):
    groups = sorted(resources(pe, RT_GROUP_ICON), key=lambda r: (isinstance(r[0], str), r[0]))
    if not groups:
        return []
    images = {name: data for name, _, data in resources(pe, RT_ICON)}
    data = groups[0][2]
    _, _, count = struct.unpack_from("<HHH", data, 0)
    lines = []
    for i in range(count):
        width, _, _, _, _, bits, size, ident = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
        image = images.get(ident, b"")
        kind = "png" if image.startswith(b"\x89PNG") else "bitmap"
        lines.append(f"icon {width or 256} {bits} {kind} {'complete' if len(image) == size else 'missing'}")
    return lines


def manifest_lines(pe):
    found = [data for name, _, data in resources(pe, RT_MANIFEST) if name == 1]
    if not found:
        return []
    root = ET.fromstring(found[0])
    lines = []
    ident = root.find("v1:assemblyIdentity", NS)
    if ident is not None:
        lines.append("manifest-identity {} {} {}".format(ident.get("name"), ident.get("version"),
                                                          ident.get("processorArchitecture")))
    for level in root.iterfind(".//v3:requestedExecutionLevel", NS):
        lines.append(f"manifest-level {level.get('level')} uiAccess={level.get('uiAccess')}")
    for os in root.iterfind("compat:compatibility/compat:application/compat:supportedOS", NS):
        lines.append(f"manifest-supportedOS {os.get('Id')}")
    for tag, ns in (("dpiAware", "ws2005"), ("dpiAwareness", "ws2016")):
        for e in root.iterfind(f"v3:application/v3:windowsSettings/{ns}:{tag}", NS):
            lines.append(f"manifest-{tag} {e.text.strip()}")
    return lines


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: peresources.py FILE.exe")
    try:
        pe = pefile.PE(sys.argv[1])
    except pefile.PEFormatError as e:
        sys.exit(f"{sys.argv[1]}: {e}")
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        sys.exit(f"{sys.argv[1]}: no resources")
    for line in version_lines(pe) + icon_lines(pe) + manifest_lines(pe):
        print(line)


if __name__ == "__main__":
    main()
