#pragma once
// Two-dimensional gradient noise: improved Perlin noise sampled in the plane z = 0, mirrored about
// both axes. Pure and lock-free; callable from any thread.

// Raw noise, roughly in [−1, 1]; 0 at integer coordinates.
float PerlinNoise2D(float x, float y);

// The script-facing noise: the raw noise moved to roughly [0, 1].
float Mathf_CUSTOM_PerlinNoise(float x, float y);
