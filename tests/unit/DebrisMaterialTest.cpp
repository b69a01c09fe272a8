// The material table and the choice of its row from the "Material" option.
#include "debris/Debris.h"

#include <gtest/gtest.h>

namespace {

TEST(DebrisMaterial, RowsHoldTheirConstants) {
    const zyn::DebrisMaterial& solid = zyn::DebrisMaterialRow(1);
    EXPECT_FLOAT_EQ(solid.g, 4.9f);
    EXPECT_FLOAT_EQ(solid.tau, 2.5f);
    EXPECT_FLOAT_EQ(solid.spin, 6.0f);
    EXPECT_FLOAT_EQ(solid.rest, 0.45f);
    EXPECT_FLOAT_EQ(solid.fric, 0.3f);
    EXPECT_EQ(solid.shape, 1);

    const zyn::DebrisMaterial& leaf = zyn::DebrisMaterialRow(2);
    EXPECT_FLOAT_EQ(leaf.flutA, 0.28f);
    EXPECT_FLOAT_EQ(leaf.flutW, 5.0f);
    EXPECT_FLOAT_EQ(leaf.tau, 0.09f);
    EXPECT_FLOAT_EQ(leaf.sizeMin, 0.016f);
    EXPECT_FLOAT_EQ(leaf.sizeMax, 0.032f);

    const zyn::DebrisMaterial& water = zyn::DebrisMaterialRow(3);
    EXPECT_FLOAT_EQ(water.drip, 1.0f);
    EXPECT_FLOAT_EQ(water.sizeBy, -1.0f);
    EXPECT_FLOAT_EQ(water.spawn, 2.2f);
    EXPECT_EQ(water.shape, 3);

    const zyn::DebrisMaterial& gas = zyn::DebrisMaterialRow(5);
    EXPECT_FLOAT_EQ(gas.g, -0.9f);
    EXPECT_FLOAT_EQ(gas.expand, 2.2f);
    EXPECT_FLOAT_EQ(gas.additive, 0.5f);
    EXPECT_FLOAT_EQ(gas.turb, 0.25f);

    const zyn::DebrisMaterial& light = zyn::DebrisMaterialRow(6);
    EXPECT_FLOAT_EQ(light.collide, 0.0f);
    EXPECT_FLOAT_EQ(light.twinkle, 1.0f);

    const zyn::DebrisMaterial& sand = zyn::DebrisMaterialRow(8);
    EXPECT_FLOAT_EQ(sand.sizeMin, 0.003f);
    EXPECT_FLOAT_EQ(sand.sizeMax, 0.007f);
    EXPECT_FLOAT_EQ(sand.spawn, 3.0f);
    EXPECT_FLOAT_EQ(sand.stretch, 0.05f);
    EXPECT_EQ(sand.shape, 7);

    const zyn::DebrisMaterial& digital = zyn::DebrisMaterialRow(9);
    EXPECT_FLOAT_EQ(digital.quant, 1.0f);
    EXPECT_FLOAT_EQ(digital.life, 1.2f);
    EXPECT_EQ(digital.shape, 8);

    // Water and Viscous share the drop; every other row has its own shape.
    const int shapes[zyn::kDebrisMaterialCount] = {0, 1, 2, 3, 3, 4, 5, 6, 7, 8};
    for (int row = 0; row < zyn::kDebrisMaterialCount; ++row)
        EXPECT_EQ(zyn::DebrisMaterialRow(row).shape, shapes[row]) << row;
    // Rows outside the table are clamped.
    EXPECT_EQ(&zyn::DebrisMaterialRow(-3), &zyn::DebrisMaterialRow(0));
    EXPECT_EQ(&zyn::DebrisMaterialRow(12), &zyn::DebrisMaterialRow(9));
}

TEST(DebrisMaterial, OptionValueChoosesTheRow) {
    struct Case {
        float option;
        int defaultRow;
        int row;
    } cases[] = {
        {1.0f, 8, 8},   // Auto: the effect's default (Glintcast: Sand Dust)
        {10.0f, 8, 8},  // Sand Dust chosen directly
        {2.0f, 8, 0},   // Fragment
        {2.5f, 8, 1},   // halves away from zero: 3, Solid
        {2.49f, 8, 0},
        {1.4f, 3, 3},   // rounds to Auto
        {11.0f, 0, 9},  // Digital
        {20.0f, 0, 9},  // clamped
        {-4.0f, 5, 5},  // below Auto: the default
    };
    for (const auto& c : cases) EXPECT_EQ(zyn::DebrisMaterialIndex(c.option, c.defaultRow), c.row) << c.option;
}

}  // namespace
