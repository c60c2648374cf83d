"""Module lists and the images the image tool packs from them.

    image = pack_image(build_dir, "raspi2b", [("kernel", "/path/kernel.elf -wait"),
                                              ("ombra0", "/path/ombra0.elf")],
                       workdir, loader_opts="-maxmem=512")

A module is a (role, text) pair: the list line "role text", where text is the
file (relative to the list's directory, or absolute) and its arguments. An
image without a kernel module is packed with --allow-no-kernel.
"""

import os
import subprocess

from board import image_path


def payload(build_dir, name):
    """A program of the build's payloads directory (name with its suffix)."""
    return os.path.join(os.path.abspath(build_dir), "payloads", name)


def write_list(path, modules, loader_opts=""):
    with open(path, "w") as f:
        if loader_opts:
            f.write("loader %s\n" % loader_opts)
        f.writelines("%s %s\n" % (role, text) for role, text in modules)


def pack_list(build_dir, board, listing, image, allow_no_kernel=False, quiet=False):
    """Packs the board's loader with the modules of an existing list file."""
    subprocess.run([os.path.join(build_dir, "ignistart-image"), "pack",
                    image_path(build_dir, board, "elf"), listing, "-o", image]
                   + (["--allow-no-kernel"] if allow_no_kernel else []),
                   check=True, stdout=subprocess.DEVNULL if quiet else None)
    return image


def pack_image(build_dir, board, modules, workdir, name="image", loader_opts="", quiet=False):
    """Writes workdir/NAME.list and packs workdir/NAME.bin from it."""
    listing = os.path.join(workdir, name + ".list")
    write_list(listing, modules, loader_opts)
    no_kernel = not any(role == "kernel" for role, _ in modules)
    return pack_list(build_dir, board, listing, os.path.join(workdir, name + ".bin"),
                     no_kernel, quiet)
