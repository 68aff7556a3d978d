"""Every language draws on a machine with only the fonts the program depends on.

The program runs under a fontconfig that knows only the font files of its font packages
(fonts-noto-cjk, fonts-dejavu-core, fonts-noto-color-emoji): other fonts of this machine, which would hide a missing one,
are out of sight. Each language's palette (and the first-run screen) is checked character by
character: a character the fonts cannot draw comes out as the same empty box as a code point that
no font has. Uses the harness of run_e2e.py."""
import os
import subprocess

from run_e2e import expect_equal, wait_for

__all__ = ["test_fonts_every_language_draws_without_boxes"]

FONT_PACKAGES = ["fonts-noto-cjk", "fonts-dejavu-core", "fonts-noto-color-emoji"]
LANGUAGES = ["en", "zh-TW", "zh-CN", "ja", "ko", "es", "fr", "de"]

# Draws each character of the page's texts in the font its element uses and compares it with a
# code point no font has (U+0378 is unassigned). Answers the characters drawn as that box.
FIND_BOXES = r"""
const canvas = document.createElement('canvas');
canvas.width = 48; canvas.height = 48;
const context = canvas.getContext('2d', { willReadFrequently: true });
const draw = (text, family) => {
  context.clearRect(0, 0, 48, 48);
  context.font = `32px ${family}`;
  context.fillStyle = '#000';
  context.fillText(text, 4, 36);
  return context.getImageData(0, 0, 48, 48).data.join(',');
};
const byFamily = new Map();
const add = (text, element) => {
  const family = getComputedStyle(element).fontFamily;
  if (!byFamily.has(family)) byFamily.set(family, new Set());
  for (const ch of text) if (ch.trim()) byFamily.get(family).add(ch);
};
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
while (walker.nextNode()) if (walker.currentNode.parentElement) add(walker.currentNode.data, walker.currentNode.parentElement);
for (const element of document.querySelectorAll('[placeholder]')) add(element.placeholder, element);
const boxes = [];
let checked = 0;
for (const [family, chars] of byFamily) {
  const box = draw('\u0378', family);
  if (box !== draw('\u0379', family)) return { error: `missing glyphs do not draw alike in ${family}` };
  for (const ch of chars) {
    checked += 1;
    if (draw(ch, family) === box) boxes.push(ch);
  }
}
return { boxes, checked };
"""


def _font_config(world):
    """A fontconfig file that sees only the font files of the program's font packages."""
    folder = os.path.join(world.root, "fonts")
    os.makedirs(folder)
    listed = subprocess.run(["dpkg", "-L", *FONT_PACKAGES], capture_output=True, text=True, check=True).stdout
    for index, path in enumerate(line for line in listed.splitlines() if line.endswith((".ttf", ".ttc", ".otf"))):
        os.symlink(path, os.path.join(folder, f"{index}-{os.path.basename(path)}"))
    config = os.path.join(world.root, "fonts.conf")
    with open(config, "w") as handle:
        handle.write(f"""<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>{folder}</dir>
  <cachedir>{os.path.join(world.root, "fontconfig-cache")}</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
""")
    return config


def _check(session, what):
    result = wait_for(lambda: session.run(FIND_BOXES), 10, f"the glyph check of {what}")
    if "error" in result:
        raise AssertionError(f"{what}: {result['error']}")
    if result["checked"] < 10:
        raise AssertionError(f"{what}: only {result['checked']} characters on the page")
    if result["boxes"]:
        codes = " ".join(f"U+{ord(ch):04X}" for ch in result["boxes"])
        raise AssertionError(f"{what}: drawn as boxes: {''.join(result['boxes'])} ({codes})")


def test_fonts_every_language_draws_without_boxes(world):
    world.env["FONTCONFIG_FILE"] = _font_config(world)
    session = world.start_session()
    main = session.switch_to_page("/index.html")
    wait_for(lambda: session.run("return !!document.querySelector('[data-testid=\"onboarding\"]');"), 20,
             "the first-run screen")
    expect_equal(session.run("return document.documentElement.lang;"), "zh-TW", "language of a new installation")
    _check(session, "the first-run screen in zh-TW")

    reply = session.invoke("show_palette_window")
    expect_equal(reply, {"ok": True, "value": None}, "show_palette_window")
    palette = session.switch_to_page("/palette")
    for language in LANGUAGES:
        session.command("POST", "/window", {"handle": main})
        reply = session.invoke("update_settings", {"input": {"language": language}})
        if reply.get("ok") is not True:
            raise AssertionError(f"update_settings {language}: {reply!r}")
        session.invoke("host:emit", {"event": "settings-changed", "payload": {"settings": reply["value"]}})
        session.command("POST", "/window", {"handle": palette})
        wait_for(lambda: session.run("return document.documentElement.lang;") == language, 10,
                 f"the palette in {language}")
        wait_for(lambda: session.run("return !!document.querySelector('[data-testid=\"palette-input\"]');"), 10,
                 "the palette page")
        _check(session, f"the palette in {language}")
