/*
 * The boot's two region lists (`ram`, `regions`) with storage of the test's,
 * set up as the boot driver sets them up, and the ELF fixtures built in the
 * tree.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_runtime.h"
#include "region.h"

struct Boot_lists : testing::Test
{
  Region ram_store[32];
  Region reg_store[300];

  void SetUp() override
  {
    ram.init(ram_store, 32, "RAM", Region_list::No_limit, 0xBD000000);
    regions.init(reg_store, 300, "regions");
  }

  static void bank(uint64_t b, uint64_t e)
  {
    loader_output([&] { ram.add(Region(b, e, ".ram", Region::Ram)); });
  }

  static void reserve(uint64_t b, uint64_t e, const char *name = ".ignistart",
                      Region::Type t = Region::Boot, short sub = 0)
  {
    loader_output([&] { regions.add(Region(b, e, name, t, sub), true); });
  }
};

/* An ELF file cross-built under tests/fixtures/elf. */
std::vector<char> elf_fixture(const std::string &name);
