// The presentation scene: each guest frame captured as a camera view and
// objects of textured, coloured triangles with their own poses, so a frame
// can be shown at display times between two guest frames. The sampler
// interpolates the camera and every object matched across the two scenes;
// the draw stage projects, clips and fan-triangulates into a flat triangle
// list. Every function checks its inputs and returns 0 (or null) on any
// non-finite or out-of-range value. All memory is taken at creation.
//
// Per guest frame: scene_begin, any number of scene_resource and
// scene_append, scene_seal. Per display refresh: draw_build with the last
// two sealed scenes and the phase from psx_presentation_phase, then
// draw_triangles.
#pragma once

#include <cstdint>

struct PsxPresentationPose {
    double translation[3];
    double rotation[4];  // unit quaternion w, x, y, z
    double scale[3];
};

struct PsxPresentationView {
    PsxPresentationPose camera;  // scale exactly 1
    double focal_x, focal_y;  // above 0
    double center_x, center_y;  // per unit of depth
    double near;  // above 0
    double linear[9];  // row-major, after the camera rotation
    uint32_t flags;  // bit 0: linear is given
};

struct PsxPresentationVertex {
    double position[3];
    float u, v;
    uint32_t colour;  // red in bits 0-7, then green, blue, alpha
};

enum : uint32_t {
    PSX_PRESENTATION_SNAP = 1u,  // not interpolated from the previous frame
    PSX_PRESENTATION_NEVER_MIX = 2u,  // never interpolated, on either side
    PSX_PRESENTATION_AFFINE_UV = 4u,  // texture coordinates blended in screen space when clipped
};

struct PsxPresentationObjectDesc {
    uint64_t id;  // nonzero, unique within a scene
    uint64_t key0, key1;
    PsxPresentationPose pose;
    const PsxPresentationVertex* vertices;
    uint32_t vertex_count;  // a positive multiple of 3
    uint32_t resource;
    uint32_t flags;  // 0..7
};

struct PsxPresentationSample {
    uint64_t id;
    uint32_t vertex;
    uint32_t resource;
    double position[3];  // view space
    float u, v;
    uint32_t colour;
    uint32_t flags;
    uint32_t interpolated;
};

struct PsxPresentationClipVertex {
    double x, y, inv_w;  // x / w, y / w, 1 / w
    float u, v, r, g, b, a;
};

struct PsxPresentationTriangle {
    uint64_t id;
    uint32_t resource;
    uint32_t flags;
    PsxPresentationClipVertex v[3];
};

struct PsxPresentationSlot {
    uint64_t time, deadline;
    double blend;
};

struct PsxPresentationScene;
struct PsxPresentationDraw;

// Where `now` falls between guest frames `from` and `to` (1 from `to` on).
int psx_presentation_phase(uint64_t from, uint64_t to, uint64_t earliest, uint64_t now, double* phase);
// The n-th (from 1) extra presentation of the interval start..end at a
// display period.
int psx_presentation_extra_slot(uint64_t start, uint64_t end, uint64_t period, uint32_t n, PsxPresentationSlot* out);

int psx_presentation_pose_from_matrix(PsxPresentationPose* out, const double matrix[9], const double translation[3],
                                      int rigid);
int psx_presentation_pose_point(const PsxPresentationPose* pose, const double point[3], int inverse, double out[3]);

PsxPresentationScene* psx_presentation_scene_create(uint32_t max_objects, uint32_t max_vertices, uint32_t max_resources,
                                                    uint64_t arena_bytes);
void psx_presentation_scene_destroy(PsxPresentationScene* scene);
int psx_presentation_scene_begin(PsxPresentationScene* scene, uint64_t stream_id, uint64_t frame_time,
                                 const PsxPresentationView* view);
int psx_presentation_scene_resource(PsxPresentationScene* scene, const void* bytes, uint64_t size, uint32_t* index);
int psx_presentation_scene_append(PsxPresentationScene* scene, const PsxPresentationObjectDesc* desc);
int psx_presentation_scene_seal(PsxPresentationScene* scene);
const void* psx_presentation_scene_resource_data(const PsxPresentationScene* scene, uint32_t index, uint64_t* size);
uint32_t psx_presentation_scene_vertices(const PsxPresentationScene* scene);
int psx_presentation_scene_sample(const PsxPresentationScene* previous, const PsxPresentationScene* current,
                                  double phase, PsxPresentationView* view, PsxPresentationSample* samples,
                                  uint32_t capacity);

PsxPresentationDraw* psx_presentation_draw_create(uint32_t max_samples, uint32_t max_triangles);
void psx_presentation_draw_destroy(PsxPresentationDraw* draw);
// viewport: x0, y0, x1, y1 in projected units.
int psx_presentation_draw_samples(PsxPresentationDraw* draw, const PsxPresentationSample* samples, uint32_t count,
                                  const PsxPresentationView* view, const double viewport[4]);
int psx_presentation_draw_build(PsxPresentationDraw* draw, const PsxPresentationScene* previous,
                                const PsxPresentationScene* current, double phase, const double viewport[4]);
const PsxPresentationTriangle* psx_presentation_draw_triangles(const PsxPresentationDraw* draw, uint32_t* count);
