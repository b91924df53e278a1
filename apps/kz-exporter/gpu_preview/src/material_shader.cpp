// The viewport material shader. Kept apart from the table code: it is a GLSL text of its own.
#include "kz-exporter/gpu_preview/camera_uniform.hpp"
#include "kz-exporter/gpu_preview/material.hpp"

namespace ov::exporter::gpu_preview {

namespace {

constexpr const char* kVertex = R"(
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec4 diffuse;
layout(location = 3) in vec4 model0;
layout(location = 4) in vec4 model1;
layout(location = 5) in vec4 model2;
layout(location = 6) in vec4 model3;
layout(location = 7) in vec4 normal0;
layout(location = 8) in vec4 normal1;
layout(location = 9) in vec4 normal2;
layout(location = 10) in vec4 material;
layout(location = 11) in uint vertex_source;
layout(location = 12) in uvec4 instance_source;
layout(location = 13) in uvec4 vertex_material;
layout(location = 14) in uvec4 instance_material;
layout(location = 15) in vec2 uv;

layout(location = 0) out vec3 out_normal;
layout(location = 1) flat out uint out_source;
layout(location = 2) out float out_depth;
layout(location = 3) flat out vec3 out_diffuse;
layout(location = 4) flat out vec3 out_ambient;
layout(location = 5) flat out vec3 out_specular;
layout(location = 6) flat out float out_roughness;
layout(location = 7) flat out uint out_material_id;
layout(location = 8) out vec3 out_world;
layout(location = 9) out vec2 out_uv;

void vs_main() {
  mat4 model = mat4(model0, model1, model2, model3);
  vec4 world = model * vec4(position, 1.0);
  vec4 screen = camera.composed * (camera.view * world);
  mat3 normal_matrix = mat3(normal0.xyz, normal1.xyz, normal2.xyz);
  out_normal = (camera.view * vec4(normal_matrix * normal, 0.0)).xyz;
  out_ambient = unpack_rgb(vertex_material.x) * unpack_rgb(instance_material.x);
  out_specular = unpack_rgb(vertex_material.y) * unpack_rgb(instance_material.y);
  out_roughness = uintBitsToFloat(vertex_material.z) * uintBitsToFloat(instance_material.z);
  float depth_span = camera.frame.w - camera.frame.z;
  gl_Position = vec4((screen.x + 0.5) * 2.0 / camera.frame.x - 1.0,
                     1.0 - (screen.y + 0.5) * 2.0 / camera.frame.y,
                     (camera.frame.w - screen.z) / depth_span, 1.0);
  out_diffuse = diffuse.rgb * material.rgb;
  out_source = max(vertex_source, instance_source.x);
  out_depth = screen.z;
  out_material_id = max(vertex_material.w, instance_material.w);
  out_world = world.xyz;
  out_uv = uv;
}

void main() { vs_main(); }
)";

// Shades one fragment from the material table. Id 0 has no entry and takes legacy_shade with the
// vertex colours; id 3 gives m = 2, so its record starts at 4 + 38 * 2 = 80 and its block 14 words
// past the offset in word 2. Those strides must follow build_material_words. Texture reference 0
// means none. Mode 0 uses mesh uv, 1 a planar, 2 a cylindrical and 3 a spherical projection. Alpha
// is 1 minus tau, which bright reflection and gloss texels reduce, so highlights make a
// see-through material more opaque.
constexpr const char* kFragment = R"(
layout(std430, binding = MATERIAL_BINDING) readonly buffer MaterialTable {
  uint material_words[];
};

layout(location = 0) in vec3 in_normal;
layout(location = 1) flat in uint in_source;
layout(location = 2) in float in_depth;
layout(location = 3) flat in vec3 in_diffuse;
layout(location = 4) flat in vec3 in_ambient;
layout(location = 5) flat in vec3 in_specular;
layout(location = 6) flat in float in_roughness;
layout(location = 7) flat in uint in_material_id;
layout(location = 8) in vec3 in_world;
layout(location = 9) in vec2 in_uv;

layout(location = 0) out vec4 out_colour;

float word_f32(uint index) { return uintBitsToFloat(material_words[index]); }

// Fixed-function shading of the CPU colour image: light (0, 0, 1), the axial reflection
// saturating past the roughness ramp.
vec3 legacy_shade(vec3 normal, vec3 diffuse, vec3 ambient, vec3 specular, float roughness) {
  vec3 n = normal;
  if (dot(n, n) > 0.0) n = normalize(n);
  if (n.z < 0.0) n = -n;
  float d = n.z;
  float dw = clamp(d, 0.0, 1.0);
  float r = 2.0 * d * n.z - 1.0;
  if (r >= 1.0) {
    r = 1.0;
  } else if (r < roughness) {
    r = 0.0;
  } else {
    r = (r - roughness) / (1.0 - roughness);
  }
  float sw = clamp(r, 0.0, 1.0);
  vec3 base = max(diffuse * dw, ambient);
  vec3 spec = sw * specular;
  return clamp(spec + base - spec * base, 0.0, 1.0);
}

// Bilinear, wrapping in both directions; `reference` is 1-based.
vec3 sample_material_texture(uint reference, vec2 uv) {
  uint header = material_words[1] + 4u * (reference - 1u);
  uint width = material_words[header];
  uint height = material_words[header + 1u];
  uint pixels = material_words[header + 2u];
  vec2 p = fract(uv) * vec2(float(width), float(height));
  vec2 q = floor(p);
  vec2 f = fract(p);
  uint x0 = uint(q.x) % width;
  uint y0 = uint(q.y) % height;
  uint x1 = (x0 + 1u) % width;
  uint y1 = (y0 + 1u) % height;
  vec3 t00 = unpack_rgb(material_words[pixels + y0 * width + x0]);
  vec3 t10 = unpack_rgb(material_words[pixels + y0 * width + x1]);
  vec3 t01 = unpack_rgb(material_words[pixels + y1 * width + x0]);
  vec3 t11 = unpack_rgb(material_words[pixels + y1 * width + x1]);
  return mix(mix(t00, t10, f.x), mix(t01, t11, f.x), f.y);
}

float largest(vec3 v) { return max(v.x, max(v.y, v.z)); }

vec4 shade_material(vec3 normal, vec3 vertex_diffuse, vec3 vertex_ambient, vec3 vertex_specular,
                    float vertex_roughness, uint material_id, vec3 world, vec2 uv,
                    vec2 fragment, float depth) {
  if (material_id == 0u) {
    return vec4(legacy_shade(normal, vertex_diffuse, vertex_ambient, vertex_specular,
                             vertex_roughness), 1.0);
  }
  uint m = material_id - 1u;
  uint record = 4u + 38u * m;
  uint block = material_words[2] + 7u * m;
  vec3 n = normal;
  if (dot(n, n) > 1e-10) n = normalize(n);
  if (n.z < 0.0) n = -n;
  vec3 diffuse = vec3(word_f32(block), word_f32(block + 1u), word_f32(block + 2u));
  vec3 ambient = unpack_rgb(material_words[block + 4u]);
  vec3 specular = unpack_rgb(material_words[block + 5u]);

  uint texture_ref = material_words[record + 6u];
  if (texture_ref != 0u) {
    mat4 mapping = mat4(
        vec4(word_f32(record + 22u), word_f32(record + 23u), word_f32(record + 24u),
             word_f32(record + 25u)),
        vec4(word_f32(record + 26u), word_f32(record + 27u), word_f32(record + 28u),
             word_f32(record + 29u)),
        vec4(word_f32(record + 30u), word_f32(record + 31u), word_f32(record + 32u),
             word_f32(record + 33u)),
        vec4(word_f32(record + 34u), word_f32(record + 35u), word_f32(record + 36u),
             word_f32(record + 37u)));
    vec3 p = (mapping * vec4(world, 1.0)).xyz;
    uint mode = material_words[record + 21u];
    vec2 texture_uv = vec2(0.0);
    if (mode == 0u) {
      texture_uv = uv;
    } else if (mode == 1u) {
      texture_uv = (p.xy + 1.0) * 0.5;
    } else if (mode <= 3u) {
      float r2 = p.x * p.x + p.y * p.y;
      float u = r2 >= 1e-5 ? acos(clamp(p.x / sqrt(r2), -1.0, 1.0)) / 6.28318530718 : 0.0;
      if (p.y < 0.0) u = 1.0 - u;
      float v;
      if (mode == 2u) {
        v = (p.z + 1.0) * 0.5;
      } else {
        v = dot(p, p) >= 1e-5 ? asin(clamp(p.z / length(p), -1.0, 1.0)) / 3.14159265359 + 0.5
                              : 0.0;
      }
      texture_uv = vec2(u, v);
    }
    vec3 t = sample_material_texture(texture_ref, texture_uv);
    diffuse = t + diffuse - t * diffuse;
    ambient = ambient * diffuse;
  }

  float dw = clamp(n.z, 0.0, 1.0);
  float roughness = word_f32(block + 6u);
  float reflected = 2.0 * n.z * n.z - 1.0;
  float sw = clamp((reflected - roughness) / (1.0 - roughness), 0.0, 1.0);
  vec3 spec = sw * specular;
  uint reflection_ref = material_words[record + 8u];
  uint gloss_ref = material_words[record + 9u];
  vec3 base = max(reflection_ref != 0u ? diffuse : diffuse * dw, ambient);
  vec3 rgb = spec + base - spec * base;

  vec3 view_vector = normalize(vec3(camera.frame.x * 0.5 - fragment.x,
                                    fragment.y - camera.frame.y * 0.5,
                                    camera.frame.y * 4.0 - depth));
  vec3 soft = n;
  float d = dot(n, view_vector);
  if (d > 0.1) {
    float k = (d - 0.1) / d * (5.0 / 9.0);
    soft = normalize(n - vec3(view_vector.x, view_vector.y, view_vector.z - 1.0) * k);
  }
  vec2 reflection_uv = (soft.xy + 1.0) * 0.5;
  float tau = word_f32(record + 20u);
  if (reflection_ref != 0u) {
    vec3 t = sample_material_texture(reflection_ref, reflection_uv) * 1.2;
    for (int c = 0; c < 3; ++c) {
      rgb[c] = t[c] >= 1.0 ? (1.0 - diffuse[c]) * (t[c] - 1.0) * 4.0 + diffuse[c]
                           : t[c] * diffuse[c];
    }
    tau = tau * (1.0 - min(largest(t), 1.0));
  }
  if (gloss_ref != 0u) {
    vec3 t = sample_material_texture(gloss_ref, reflection_uv);
    rgb = t + rgb - t * rgb;
    tau = tau * (1.0 - min(largest(t), 1.0));
  }
  if (abs(soft.z) < 0.25) tau = tau * (soft.z * soft.z * 4.0 + 0.75);
  return vec4(clamp(rgb, 0.0, 1.0), 1.0 - clamp(tau, 0.0, 1.0));
}

void fs_main() {
  vec4 colour = shade_material(in_normal, in_diffuse, in_ambient, in_specular, in_roughness,
                               in_material_id, in_world, in_uv, gl_FragCoord.xy, in_depth);
  // A transparent background takes premultiplied colour.
  if ((camera.colors.x >> 24) == 0u) {
    out_colour = vec4(colour.rgb * colour.a, colour.a);
  } else {
    out_colour = colour;
  }
}
)";

// The version line has to come first in a GLSL source, and the camera block goes ahead of the body
// because both bodies read camera and call unpack_rgb without declaring them. The binding macros
// are not part of this text; they reach the program separately through material_shader_defines, so
// the assembled string does not depend on the group number.
std::string assemble(const char* body) {
  return "#version 450 core\n" + camera_block_glsl() + body;
}

}  // namespace

// Assembled on the first call and kept until the program ends, so the returned reference stays
// valid and later calls do no string work. Initialisation of a local static is thread-safe in C++,
// and it puts off the call to camera_block_glsl until first use, clear of start-up order between
// source files. GpuViewportRenderer::create hands this text to Program::render.
const std::string& material_vertex_shader() {
  static const std::string text = assemble(kVertex);
  return text;
}

// Ends at fs_main and has no main, so a caller can append an entry point of its own, for instance
// one that calls shade_material with other inputs. Used alone as a fragment shader it would not
// link. Appended text must not declare the version again, since assemble has already put it at the
// top, but it can use the names declared in kFragment.
const std::string& material_fragment_body() {
  static const std::string text = assemble(kFragment);
  return text;
}

// Adds the plain entry point that runs fs_main. The text is copied from material_fragment_body, so
// both share the same shading code and a change in kFragment reaches them together. Its inputs at
// locations 0 to 9 pair with the outputs of kVertex by number, so adding or retyping one means
// editing both shader texts.
const std::string& material_fragment_shader() {
  static const std::string text = material_fragment_body() + "\nvoid main() { fs_main(); }\n";
  return text;
}

}  // namespace ov::exporter::gpu_preview
