#!/usr/bin/env python3
"""The overlay configuration hash of a game.toml, written from the byte-stream
contract alone (no code shared with the program), to cross-check its value.

Usage: overlay_config_hash.py game.toml   -> prints the value as 8 hex digits.
Reads only the keys that enter the stream, with the readers' defaults; the
file is assumed valid (the program refuses invalid ones before hashing).
"""
import sys
import tomllib

M32 = 0xFFFFFFFF


def hexword(text):
    t = text.strip()
    neg = t.startswith("-")
    if t[:1] in "+-":
        t = t[1:]
    if t[:2].lower() == "0x":
        t = t[2:]
    digits = ""
    for ch in t:
        if ch not in "0123456789abcdefABCDEF":
            break
        digits += ch
    v = int(digits, 16)
    return (-v) & M32 if neg else v


class Stream:
    def __init__(self):
        self.h = 0x811C9DC5

    def byte(self, b):
        self.h = ((self.h ^ b) * 0x01000193) & M32

    def u32(self, v):
        v &= M32
        for i in range(4):
            self.byte((v >> (8 * i)) & 0xFF)

    def text(self, s):
        for b in s.encode():
            self.byte(b)
        self.byte(0)

    def words(self, tag, values):
        self.text(tag)
        v = sorted(set(x & M32 for x in values))
        self.u32(len(v))
        for x in v:
            self.u32(x)


def table(d, *path):
    for p in path:
        d = d.get(p, {}) if isinstance(d, dict) else {}
    return d


def hexes(d, key):
    return [hexword(x) for x in d.get(key, [])]


def masked(a):
    return a & 0x1FFFFFFF


def main(path):
    with open(path, "rb") as f:
        doc = tomllib.load(f)
    rec = table(doc, "recompiler")
    ws = table(doc, "widescreen")
    cull = table(ws, "cull")
    cone = table(cull, "aspect_cone")
    s = Stream()

    s.text("psxmorvek-overlay-config-v1")
    s.words("sprite_tag_funcs", hexes(ws, "sprite_tag_funcs"))
    s.words("mod_function_entry_funcs", hexes(rec, "mod_function_entry_funcs"))
    scratch = sorted(set(hexes(rec, "geometry_scratch_frames")))
    if scratch:
        s.text("geometry_scratch_frames-v1")
        s.u32(len(scratch))
        for a in scratch:
            s.u32(a)
    frames = {}
    for k, v in rec.get("geometry_control_frames", {}).items():
        frames.setdefault(hexword(k), v)
    if frames:
        s.text("geometry_control_frames-v1")
        s.u32(len(frames))
        for a in sorted(frames):
            s.u32(a)
            s.text(frames[a])
    px = [(masked(hexword(e["address"])), hexword(e["expected"])) for e in cull.get("packed_x", [])]
    if px:
        s.text("cull_packed_x")
        s.u32(len(px))
        for a, w in sorted(px, key=lambda e: e[0]):
            s.u32(a)
            s.u32(w)
    mr = [(masked(hexword(e["address"])), hexword(e["expected"]), hexword(e["reject_mask"]))
          for e in cull.get("masked_reject", [])]
    if mr:
        s.text("cull_masked_reject")
        s.u32(len(mr))
        for e in sorted(mr, key=lambda e: e[0]):
            for v in e:
                s.u32(v)
    if rec.get("mod_instruction_sites"):
        s.words("mod_instruction_sites", hexes(rec, "mod_instruction_sites"))
    mi = [(masked(hexword(e["address"])), hexword(e["expected"]), e["group"] & M32, [v & 0xFFFF for v in e["values"]])
          for e in table(doc, "mod_immediate").get("sites", [])]
    if mi:
        s.text("mod_immediate_sites")
        s.u32(len(mi))
        for a, w, g, vals in sorted(mi, key=lambda e: (e[0], e[1])):
            for v in (a, w, g, len(vals), *vals):
                s.u32(v)

    def cull_list(key):
        return hexes(cull, key)

    s.words("cull_bias", cull_list("bias_sites"))
    if cull.get("bias_lower_sites"):
        s.words("cull_bias_lower", cull_list("bias_lower_sites"))
    w_imms = cull_list("screen_w_imms") if "screen_w_imms" in cull else [320, 321]
    h_imms = cull_list("screen_h_imms") if "screen_h_imms" in cull else [224, 241]
    backdrop = table(ws, "backdrop")
    for tag, values in [("cull_range", cull_list("range_sites")), ("cull_a1", cull_list("a1_sites")),
                        ("cull_screen_x", cull_list("screen_x_sites")), ("cull_slti", cull_list("slti_sites")),
                        ("cull_slti_lower", cull_list("slti_lower_sites")), ("cull_bltz", cull_list("bltz_sites")),
                        ("cull_negsub", cull_list("negsub_sites")), ("cull_vxrange", cull_list("vxrange_sites")),
                        ("cull_depth", cull_list("depth_sites")), ("cull_plane_nx", cull_list("plane_nx_sites")),
                        ("cull_xclip_load", cull_list("xclip_load_sites")),
                        ("cull_nclip_keep", cull_list("nclip_keep_sites")),
                        ("cull_nclip_exact", cull_list("nclip_exact_sites")),
                        ("cull_branch_keep", cull_list("branch_keep_sites")), ("cull_w_imms", w_imms),
                        ("cull_h_imms", h_imms), ("backdrop_x", hexes(backdrop, "x_sites")),
                        ("backdrop_unsquash", hexes(backdrop, "unsquash_funcs"))]:
        s.words(tag, values)
    if cull.get("bgez_sites"):
        s.words("cull_bgez", cull_list("bgez_sites"))
    if cull.get("clip_edge_x_load_sites"):
        s.words("cull_clip_edge_x_load", cull_list("clip_edge_x_load_sites"))
        s.u32(cull.get("clip_edge_width", 0) or (w_imms[0] if w_imms else 320))
    lvw = hexes(table(doc, "netplay"), "local_viewport_width_sites")
    if lvw:
        s.words("local_viewport_width", lvw)

    s.text("flags")
    s.u32(int(cull.get("auto_screen_x", False)))
    s.u32(int(cull.get("auto_backdrop", False)))
    bg2d = table(ws, "bg2d")
    s.u32(hexword(bg2d["init_func"]) if "init_func" in bg2d else 0)
    s.u32(cull.get("guard_pixels", 0))
    s.u32(cull.get("activation_guard_pixels", 0))

    sxb = sorted((hexword(e["address"]), hexword(e["expected"])) for e in ws.get("signed_x_bound", []))
    s.text("signed_x_bounds")
    s.u32(len(sxb))
    for a, w in sxb:
        s.u32(a)
        s.u32(w)
    keep = sorted((hexword(e["address"]), hexword(e["expected"]), e["result"] & M32) for e in cull.get("keep", []))
    s.text("cull_keep")
    s.u32(len(keep))
    for e in keep:
        for v in e:
            s.u32(v)
    sxy = cull.get("sxy", [])
    if sxy:
        s.text("cull_sxy")
        s.u32(len(sxy))
        for e in sorted(sxy, key=lambda e: hexword(e["fold_addresses"][0])):
            n = 3 if e["kind"] == "tri" else 4
            s.u32(n)
            for i in range(n):
                s.u32(hexword(e["fold_addresses"][i]))
                s.u32(hexword(e["fold_expected"][i]))
                s.u32(e["vertex_regs"][i])
            s.u32(hexword(e["consumer_address"]))
            s.u32(hexword(e["consumer_expected"]))
    scale = cull.get("scale", [])
    if scale:
        s.text("cull_scale")
        s.u32(len(scale))
        for e in sorted(scale, key=lambda e: hexword(e["address"])):
            for v in (hexword(e["address"]), hexword(e["expected"]), 0 if e["operand"] == "rs" else 1,
                      e["half_extent"]):
                s.u32(v)
    angle = sorted((hexword(e["address"]), hexword(e["expected"])) for e in cull.get("angle", []))
    s.text("cull_angle")
    s.u32(len(angle))
    for a, w in angle:
        s.u32(a)
        s.u32(w)

    regs = [cone.get(k, 0) for k in ("object_reg", "x_reg", "z_reg", "y_reg")]
    sites = []
    for e in cone.get("sites", []):
        w = hexword(e["expected"])
        threshold = e.get("cosine_threshold", (w & 0xFFFF) if (w >> 26) == 10 else -1)
        site_regs = [e.get(k, regs[i]) for i, k in enumerate(("object_reg", "x_reg", "z_reg", "y_reg"))]
        sites.append((hexword(e["address"]), w, threshold, *site_regs, int(e.get("queue_guard", True))))
    s.text("aspect_cone")
    s.u32(len(sites))
    for e in sorted(sites, key=lambda e: (e[0], e[1])):
        for v in e:
            s.u32(v)
    s.u32(hexword(cone["forward_addr"]) if "forward_addr" in cone else 0)
    offsets = cone.get("forward_offsets", [0, 2, 4])
    if offsets != [0, 2, 4]:
        s.u32(0x41584953)
        for o in offsets:
            s.u32(o)
    for v in (cone.get("object_type_offset", 0), *regs, cone.get("hysteresis_pixels", 0),
              cone.get("queue_reserve", 0)):
        s.u32(v)
    for v in [hexword(x) for x in cone.get("queue_count_addrs", ["0"] * 3)] + cone.get("queue_capacities", [0] * 3) + \
            [hexword(x) for x in cone.get("queue_type_masks", ["0"] * 3)]:
        s.u32(v)

    patches = sorted((masked(hexword(p["address"])), hexword(p["expected"]), hexword(p["replacement"]))
                     for p in rec.get("patch", []))
    s.text("instruction_patches")
    s.u32(len(patches))
    for e in patches:
        for v in e:
            s.u32(v)
    batch = bool(rec.get("load_charge_batch", False))
    funcs = hexes(rec, "load_charge_batch_funcs")
    if batch and not funcs:
        funcs = hexes(rec, "hot_funcs")
    s.text("load_charge_batch")
    s.u32(int(batch))
    s.u32(len(funcs))
    for f in sorted(funcs):
        s.u32(f)
    print(f"{s.h:08X}")


if __name__ == "__main__":
    main(sys.argv[1])
