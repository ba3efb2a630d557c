#!/usr/bin/env python3
"""Fails unless a built Windows program carries the manifest and version resource a publisher
ships: one manifest where the loader looks for it, well-formed, asking for no administrator,
aware of each monitor's DPI, with the version 6 common controls and Windows 10/11 declared,
and a version resource naming the product, the program and the project's version.

The resources are read back from the .exe itself (windres turns its .rsrc into a .res file),
so a resource that the linker dropped or a manifest that does not parse is caught.
Usage: resources_check.py WINDRES EXE PROGRAM-NAME DESCRIPTION VERSION
"""
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
from pathlib import Path

RT_VERSION = 16
RT_MANIFEST = 24
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SETTINGS_2019 = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}"

failures = []


def expect(condition, message):
    if not condition:
        failures.append(message)


def align4(offset):
    return (offset + 3) & ~3


def read_name(data, offset):
    """A .res type or name: 0xFFFF then a number, or a NUL-terminated UTF-16 string."""
    (first,) = struct.unpack_from("<H", data, offset)
    if first == 0xFFFF:
        return struct.unpack_from("<H", data, offset + 2)[0], offset + 4
    end = offset
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[offset:end].decode("utf-16-le"), end + 2


def read_res(data):
    """Every resource of a .res file as (type, name, bytes)."""
    resources = []
    offset = 0
    while offset + 8 <= len(data):
        data_size, header_size = struct.unpack_from("<II", data, offset)
        if header_size < 8:
            raise ValueError(f"damaged .res header at offset {offset}")
        kind, after = read_name(data, offset + 8)
        name, _ = read_name(data, after)
        start = offset + header_size
        if data_size:
            resources.append((kind, name, data[start:start + data_size]))
        offset = align4(start + data_size)
    return resources


def read_version_node(data, offset):
    """One node of VS_VERSIONINFO: (key, value bytes, value type, children)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
    if length < 6:
        raise ValueError(f"damaged version node at offset {offset}")
    end = offset + length
    key_start = offset + 6
    key_end = key_start
    while struct.unpack_from("<H", data, key_end)[0] != 0:
        key_end += 2
    key = data[key_start:key_end].decode("utf-16-le")
    value_start = align4(key_end + 2)
    value_bytes = value_length * 2 if value_type == 1 else value_length
    value = data[value_start:value_start + value_bytes]
    children = []
    child = align4(value_start + value_bytes)
    while child < end:
        node = read_version_node(data, child)
        children.append(node)
        child = align4(child + struct.unpack_from("<H", data, child)[0])
    return key, value, value_type, children


def check_manifest(text):
    try:
        root = ElementTree.fromstring(text)
    except ElementTree.ParseError as error:
        expect(False, f"the manifest is not well-formed XML: {error}")
        return
    expect(root.tag == ASM_V1 + "assembly", f"the manifest's root is {root.tag}, not assembly")
    expect(root.get("manifestVersion") == "1.0", "the manifest's manifestVersion is not 1.0")

    levels = [element.get("level") for element in root.iter(ASM_V3 + "requestedExecutionLevel")]
    expect(levels == ["asInvoker"], f"requestedExecutionLevel is {levels}, not asInvoker")

    awareness = [element.text.strip() for element in root.iter(SETTINGS_2016 + "dpiAwareness")]
    expect(len(awareness) == 1 and awareness[0].split(",")[0].strip() == "PerMonitorV2",
           f"dpiAwareness is {awareness}, not PerMonitorV2 first")
    fallback = [element.text.strip().lower() for element in root.iter(SETTINGS_2005 + "dpiAware")]
    expect(fallback == ["true/pm"], f"dpiAware is {fallback}, not true/pm")

    controls = [
        element.attrib
        for dependency in root.iter(ASM_V1 + "dependentAssembly")
        for element in dependency.iter(ASM_V1 + "assemblyIdentity")
        if element.get("name") == "Microsoft.Windows.Common-Controls"
    ]
    expect(len(controls) == 1, "no dependency on Microsoft.Windows.Common-Controls")
    for identity in controls:
        expect(identity.get("version") == "6.0.0.0",
               f"the common controls' version is {identity.get('version')}, not 6.0.0.0")
        expect(identity.get("publicKeyToken") == "6595b64144ccf1df",
               "the common controls' publicKeyToken is wrong")

    systems = [element.get("Id", "").lower() for element in root.iter(COMPATIBILITY + "supportedOS")]
    expect(WINDOWS_10_AND_11 in systems, f"supportedOS does not declare Windows 10/11: {systems}")

    # The programs speak UTF-16 to Windows and choose their own encodings; a process-wide UTF-8
    # code page would change how every narrow call of the C runtime reads its bytes.
    expect(not list(root.iter(SETTINGS_2019 + "activeCodePage")), "the manifest sets activeCodePage")


def check_version(data, name, description, version):
    key, fixed, _, children = read_version_node(data, 0)
    expect(key == "VS_VERSION_INFO", f"the version resource's root is {key!r}")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed, 0)
    expect(signature == 0xFEEF04BD, "the version resource has no VS_FIXEDFILEINFO")
    numbers = [int(part) for part in version.split(".")] + [0] * (4 - len(version.split(".")))
    for label, ms, ls in (("file", file_ms, file_ls), ("product", product_ms, product_ls)):
        found = [ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF]
        expect(found == numbers, f"the fixed {label} version is {found}, not {numbers}")

    strings = {}
    for child_key, _, _, tables in children:
        if child_key == "StringFileInfo":
            for _, _, _, entries in tables:
                for entry_key, value, _, _ in entries:
                    strings[entry_key] = value.decode("utf-16-le").rstrip("\0")
    wanted = {
        "ProductName": "Freshen",
        "FileDescription": description,
        "FileVersion": version,
        "ProductVersion": version,
        "InternalName": name,
        "OriginalFilename": name + ".exe",
    }
    for entry_key, value in wanted.items():
        expect(strings.get(entry_key) == value,
               f"version string {entry_key} is {strings.get(entry_key)!r}, not {value!r}")


def main():
    windres, program, name, description, version = sys.argv[1:]
    with tempfile.TemporaryDirectory() as folder:
        res = Path(folder) / "program.res"
        extraction = subprocess.run([windres, "-i", program, "-O", "res", "-o", str(res)])
        if extraction.returncode != 0:
            print(f"{program}: its resources cannot be read (see above)", file=sys.stderr)
            return 1
        resources = read_res(res.read_bytes())

    manifests = [(name_, data) for kind, name_, data in resources if kind == RT_MANIFEST]
    expect([name_ for name_, _ in manifests] == [CREATEPROCESS_MANIFEST_RESOURCE_ID],
           f"manifest resources {[name_ for name_, _ in manifests]}, not exactly one with id 1")
    for _, data in manifests:
        check_manifest(data)

    versions = [data for kind, _, data in resources if kind == RT_VERSION]
    expect(len(versions) == 1, f"{len(versions)} version resources, not 1")
    for data in versions:
        check_version(data, name, description, version)

    for failure in failures:
        print(f"{program}: {failure}", file=sys.stderr)
    if failures:
        return 1
    print(f"{program}: manifest and version resource as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
