// The presentation scene (psx_presentation_scene.h).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "psx_presentation_scene.h"

namespace {

// A triangle gains at most one vertex per plane, 3 + 5 = 8, so this leaves slack; clip_plane fails
// the draw rather than write past it.
constexpr uint32_t kMaxClip = 10;  // vertices any clipping plane may leave

}  // namespace

// Outside the unnamed namespace: the header's PsxPresentationScene holds
// them, and fields of file-local types there draw a linkage warning.
struct PresentationStoredObject {
    PsxPresentationObjectDesc desc;  // pose normalised; `vertices` unused
    uint32_t first;  // index of its first vertex in the scene
};

// A byte range in the scene's arena.
struct PresentationResource {
    uint64_t offset, size;
};

// One frame's objects, copied in so that the caller's memory is not needed later. The order is
// begin, then resources and objects, then seal; sampling and reading need a sealed scene. A failed
// call blocks further work until the next begin.
struct PsxPresentationScene {
    PresentationStoredObject* objects;
    PsxPresentationVertex* vertices;
    PresentationResource* resources;
    uint8_t* arena;
    uint32_t* hash;  // object index + 1; 0 empty
    // hash_size is a power of two and at least twice max_objects, so a probe always meets an empty
    // slot and ends.
    uint32_t max_objects, max_vertices, max_resources, hash_size;
    uint64_t arena_bytes;
    uint32_t object_count, vertex_count, resource_count;
    uint64_t arena_used;
    // Two scenes are mixed only when their stream ids match and the earlier one has the smaller
    // frame_time.
    uint64_t stream_id, frame_time;
    // Stored by view_copy, so its linear part is filled in even when the caller gave none.
    PsxPresentationView view;
    int begun, sealed, failed;
};

// The samples buffer is both the target of scene sampling and the input to clipping. Triangles may
// be read only while valid is set, which happens after a whole draw succeeded.
struct PsxPresentationDraw {
    PsxPresentationSample* samples;
    PsxPresentationTriangle* triangles;
    uint32_t max_samples, max_triangles, triangle_count;
    int valid;
};

namespace {

// A vertex before the divide: the screen position is x / w and y / w. Colours run from 0 to 1.
struct ClipVertex {
    double x, y, w;
    double u, v, c[4];
};

bool is_finite(double v) { return std::isfinite(v); }

bool all_finite(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!is_finite(v[i])) return false;
    return true;
}

// The pose with its quaternion made unit; false when a value is not finite
// or the quaternion has no length.
bool pose_copy(const PsxPresentationPose& in, PsxPresentationPose* out) {
    if (!all_finite(in.translation, 3) || !all_finite(in.rotation, 4) || !all_finite(in.scale, 3)) return false;
    const double* q = in.rotation;
    const double n2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    // Written as a negated test so that NaN is refused too.
    if (!(n2 >= 1e-24)) return false;
    const double n = std::sqrt(n2);
    *out = in;
    for (int i = 0; i < 4; ++i) out->rotation[i] = q[i] / n;
    return true;
}

// Zero scales are refused because the inverse transform divides by them; negative ones, which
// mirror, are allowed. On false, *out may already have been written.
bool pose_usable(const PsxPresentationPose& in, PsxPresentationPose* out) {
    return pose_copy(in, out) && out->scale[0] != 0 && out->scale[1] != 0 && out->scale[2] != 0;
}

void cross(const double a[3], const double b[3], double out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// v + w c + u x c with u the vector part and c = 2 u x v; `conj` turns the
// other way.
void rotate(const double q[4], bool conj, const double v[3], double out[3]) {
    // The quaternion is stored w, x, y, z and must be unit length, as pose_copy leaves it; then
    // the conjugate is the inverse. A quarter turn about z, (0.7071, 0, 0, 0.7071), takes (1, 0,
    // 0) to (0, 1, 0).
    const double s = conj ? -1 : 1;
    const double u[3] = {s * q[1], s * q[2], s * q[3]};
    double c[3], uc[3];
    cross(u, v, c);
    for (double& x : c) x *= 2;
    cross(u, c, uc);
    for (int i = 0; i < 3; ++i) out[i] = v[i] + q[0] * c[i] + uc[i];
}

double det3(const double m[9]) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// The determinant must be positive, so a view matrix may neither flatten nor mirror the scene.
bool view_linear_valid(const double m[9]) {
    if (!all_finite(m, 9)) return false;
    const double d = det3(m);
    return is_finite(d) && d > 1e-12;
}

const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

bool projection_ok(const PsxPresentationView& v) {
    const double nums[5] = {v.focal_x, v.focal_y, v.center_x, v.center_y, v.near};
    return all_finite(nums, 5) && v.focal_x > 0 && v.focal_y > 0 && v.near > 0;
}

bool view_copy(const PsxPresentationView& in, PsxPresentationView* out) {
    PsxPresentationView v = in;
    // The camera is a rigid pose: any scale other than 1 is refused below.
    if (!pose_copy(in.camera, &v.camera)) return false;
    for (double s : v.camera.scale)
        if (s != 1) return false;
    if (!projection_ok(v) || v.flags > 1) return false;
    if (v.flags & 1) {
        if (!view_linear_valid(v.linear)) return false;
    } else {
        std::copy(kIdentity, kIdentity + 9, v.linear);
    }
    // Bit 0 says that linear is filled in. After the copy this holds for every view, so later code
    // uses linear without asking.
    v.flags = 1;
    *out = v;
    return true;
}

PsxPresentationPose pose_mix(const PsxPresentationPose& a, const PsxPresentationPose& b, double t) {
    // Both ends are returned as they are, so rounding cannot shift an object at t = 0 or t = 1.
    if (t == 0) return a;
    if (t == 1) return b;
    PsxPresentationPose o{};
    for (int i = 0; i < 3; ++i) {
        o.translation[i] = a.translation[i] * (1 - t) + b.translation[i] * t;
        o.scale[i] = a.scale[i] * (1 - t) + b.scale[i] * t;
    }
    double d = 0;
    for (int i = 0; i < 4; ++i) d += a.rotation[i] * b.rotation[i];
    double sign = 1;
    // q and -q are the same rotation. A negative dot product means the stored signs would lead the
    // long way round.
    if (d < 0) {
        d = -d;
        sign = -1;  // the short way round
    }
    double wa = 1 - t, wb = t;
    // Close rotations use the plain linear weights, since dividing by the sine of a tiny angle
    // loses precision. Otherwise the weights follow the arc: half way through a quarter turn, d =
    // 0.7071 and both weights are 0.5412, which gives an eighth of a turn.
    if (!(d > 0.9995)) {
        const double angle = std::acos(d), s = std::sin(angle);
        wa = std::sin((1 - t) * angle) / s;
        wb = std::sin(t * angle) / s;
    }
    double n2 = 0;
    for (int i = 0; i < 4; ++i) {
        o.rotation[i] = wa * a.rotation[i] + sign * wb * b.rotation[i];
        n2 += o.rotation[i] * o.rotation[i];
    }
    // The linear weights cut across the arc and shorten the quaternion, so its length is restored.
    const double n = std::sqrt(n2);
    for (double& r : o.rotation) r /= n;
    return o;
}

// Folds the high bits into the low ones, because the table index keeps just the low bits.
uint64_t mix_id(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

// The object with that id, or null.
const PresentationStoredObject* find(const PsxPresentationScene* s, uint64_t id) {
    const uint32_t mask = s->hash_size - 1;
    // Walks on from the home slot and stops at the first empty one. Append must therefore use the
    // same mix and step, and an entry must not be removed alone while others may lie behind it.
    for (uint32_t i = uint32_t(mix_id(id) & mask);; i = (i + 1) & mask) {
        const uint32_t slot = s->hash[i];
        if (!slot) return nullptr;
        if (s->objects[slot - 1].desc.id == id) return &s->objects[slot - 1];
    }
}

// Marks the scene failed and gives the false that callers return as 0.
bool fail(PsxPresentationScene* s) {
    s->failed = 1;
    return false;
}

bool open_for_work(const PsxPresentationScene* s) { return s && s->begun && !s->sealed && !s->failed; }

// The order is low x, low y, high x, high y, in the units of x / w and y / w.
bool viewport_ok(const double vp[4]) { return vp && all_finite(vp, 4) && vp[0] < vp[2] && vp[1] < vp[3]; }

// Zero or more is inside. The side planes are multiplied through by w, so nothing is divided while
// w may still be zero or negative. Plane 0, the near plane, is cut first.
double plane_distance(const ClipVertex& v, int plane, const PsxPresentationView& view, const double vp[4]) {
    switch (plane) {
        case 0: return v.w - view.near;
        case 1: return v.x - vp[0] * v.w;
        case 2: return vp[2] * v.w - v.x;
        case 3: return v.y - vp[1] * v.w;
        default: return vp[3] * v.w - v.y;
    }
}

// One Sutherland-Hodgman pass; false when the draw must fail.
bool clip_plane(const ClipVertex* in, uint32_t n, ClipVertex* out, uint32_t* out_n, int plane,
                const PsxPresentationView& view, const double vp[4], bool affine) {
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const ClipVertex& r = in[i];
        const ClipVertex& nx = in[(i + 1) % n];
        const double K = plane_distance(r, plane, view, vp), L = plane_distance(nx, plane, view, vp);
        // A vertex on the plane is kept here. The crossing test below needs strictly opposite
        // signs, so that vertex is not added twice.
        if (K >= 0) {
            if (k == kMaxClip) return false;
            out[k++] = r;
        }
        if ((K > 0 && L < 0) || (K < 0 && L > 0)) {
            // Scaling by the larger distance keeps K - L from overflowing. K = 3 and L = -1 give P
            // = 1 / (1 + 1/3) = 0.75.
            const double m = std::max(std::fabs(K), std::fabs(L));
            if (!(m > 0) || !is_finite(m)) return false;
            const double P = (K / m) / (K / m - L / m);
            ClipVertex c{};
            c.x = r.x + P * (nx.x - r.x);
            c.y = r.y + P * (nx.y - r.y);
            c.w = r.w + P * (nx.w - r.w);
            if (!(c.w > 0)) return false;
            // P is the share of the edge before the divide, S the share as seen on screen. With w
            // going from 1 to 3 and P = 0.5, c.w is 2 and S is 0.75. Colours and affine texture
            // coordinates follow the screen; other texture coordinates use P and stay correct in
            // perspective.
            const double S = nx.w * P / c.w;
            for (int j = 0; j < 4; ++j) c.c[j] = r.c[j] + S * (nx.c[j] - r.c[j]);
            const double tw = affine ? S : P;
            c.u = r.u + tw * (nx.u - r.u);
            c.v = r.v + tw * (nx.v - r.v);
            if (k == kMaxClip) return false;
            out[k++] = c;
        }
    }
    *out_n = k;
    return true;
}

bool emit(const ClipVertex& c, PsxPresentationClipVertex* o) {
    const double vals[9] = {c.x / c.w, c.y / c.w, 1 / c.w, c.u, c.v, c.c[0], c.c[1], c.c[2], c.c[3]};
    // Checked as float as well, since a finite double can be too large for one.
    for (double v : vals)
        if (!is_finite(v) || !is_finite(float(v))) return false;
    *o = PsxPresentationClipVertex{vals[0],        vals[1],        vals[2],        float(vals[3]), float(vals[4]),
                                   float(vals[5]), float(vals[6]), float(vals[7]), float(vals[8])};
    return true;
}

bool sample_finite(const PsxPresentationSample& s) {
    return all_finite(s.position, 3) && std::isfinite(s.u) && std::isfinite(s.v);
}

}  // namespace

// Returns 0 when the span is empty or now lies before from or earliest. Past the end the phase
// stays at 1: from 100 to 200, now = 150 gives 0.5 and 250 gives 1.
int psx_presentation_phase(uint64_t from, uint64_t to, uint64_t earliest, uint64_t now, double* phase) {
    if (!phase || from >= to || now < std::max(from, earliest)) return 0;
    *phase = now < to ? double(now - from) / double(to - from) : 1.0;
    return 1;
}

// Places the n-th extra picture, n periods after start. With a span of 0 to 100 and a period of
// 30, n = 1 gives time 30, deadline 37 and blend 0.65.
int psx_presentation_extra_slot(uint64_t start, uint64_t end, uint64_t period, uint32_t n, PsxPresentationSlot* out) {
    if (!out || start >= end || period == 0 || n == 0) return 0;
    const uint64_t span = end - start;
    // Also makes the product below fit in 64 bits, because n * period cannot exceed span.
    if (span / period < n) return 0;
    const uint64_t offset = uint64_t(n) * period;
    // A slot with half a period or less left before end is refused: in the example n = 3 leaves
    // 10, which is not above 15.
    if (double(span - offset) <= double(period) / 2) return 0;
    out->time = start + offset;
    out->deadline = out->time + period / 4;
    out->blend = 0.5 + 0.5 * double(offset) / double(span);
    return 1;
}

// Splits a row-major matrix into rotation and scale, taking the length of each column as that
// axis's scale. Columns that are not at right angles are refused, as a pose cannot hold shear.
int psx_presentation_pose_from_matrix(PsxPresentationPose* out, const double matrix[9], const double translation[3],
                                      int rigid) {
    if (!out || !matrix || !translation || !all_finite(matrix, 9) || !all_finite(translation, 3)) return 0;
    double r[9], scale[3];
    for (int c = 0; c < 3; ++c) {
        const double L = std::hypot(std::hypot(matrix[c], matrix[c + 3]), matrix[c + 6]);
        if (!is_finite(L) || L < 1e-12) return 0;
        // A rigid matrix may be off unit length by 1/256. The columns are still divided by their
        // true length, while the scale is stored as 1.
        if (rigid && std::fabs(L - 1) > 0.00390625) return 0;
        scale[c] = rigid ? 1 : L;
        for (int row = 0; row < 3; ++row) r[row * 3 + c] = matrix[row * 3 + c] / L;
    }
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b) {
            const double d = r[a] * r[b] + r[3 + a] * r[3 + b] + r[6 + a] * r[6 + b];
            if (!(std::fabs(d) <= 0.002)) return 0;
        }
    const double det = det3(r);
    if (!is_finite(det) || std::fabs(det) < 0.99) return 0;
    // A quaternion cannot mirror, so the mirroring moves into a negative x scale and the first
    // column is turned round. A rigid pose has no scale to carry it and is refused.
    if (det < 0) {
        if (rigid) return 0;
        scale[0] = -scale[0];
        r[0] = -r[0];
        r[3] = -r[3];
        r[6] = -r[6];
    }
    PsxPresentationPose p{};
    double& w = p.rotation[0];
    double& x = p.rotation[1];
    double& y = p.rotation[2];
    double& z = p.rotation[3];
    // Each branch takes the root for a component that is large enough to divide by. The identity
    // has trace 3, so s = 4 and w = 1. A half turn about x has trace -1 and takes the next branch,
    // with s = 4 and x = 1.
    const double trace = r[0] + r[4] + r[8];
    if (trace > 0) {
        const double s = 2 * std::sqrt(trace + 1);
        w = s / 4, x = (r[7] - r[5]) / s, y = (r[2] - r[6]) / s, z = (r[3] - r[1]) / s;
    } else if (r[0] > r[4] && r[0] > r[8]) {
        const double s = 2 * std::sqrt(1 + r[0] - r[4] - r[8]);
        w = (r[7] - r[5]) / s, x = s / 4, y = (r[1] + r[3]) / s, z = (r[2] + r[6]) / s;
    } else if (r[4] > r[8]) {
        const double s = 2 * std::sqrt(1 + r[4] - r[0] - r[8]);
        w = (r[2] - r[6]) / s, x = (r[1] + r[3]) / s, y = s / 4, z = (r[5] + r[7]) / s;
    } else {
        const double s = 2 * std::sqrt(1 + r[8] - r[0] - r[4]);
        w = (r[3] - r[1]) / s, x = (r[2] + r[6]) / s, y = (r[5] + r[7]) / s, z = s / 4;
    }
    std::copy(translation, translation + 3, p.translation);
    std::copy(scale, scale + 3, p.scale);
    return pose_copy(p, out) ? 1 : 0;
}

// Forward scales, rotates, then translates; inverse undoes these in the opposite order. The result
// is built in r, so out may be the same array as point and is not touched on failure.
int psx_presentation_pose_point(const PsxPresentationPose* pose, const double point[3], int inverse, double out[3]) {
    PsxPresentationPose p;
    if (!pose || !point || !out || !pose_usable(*pose, &p) || !all_finite(point, 3)) return 0;
    double r[3];
    if (inverse) {
        const double d[3] = {point[0] - p.translation[0], point[1] - p.translation[1], point[2] - p.translation[2]};
        rotate(p.rotation, true, d, r);
        for (int i = 0; i < 3; ++i) r[i] /= p.scale[i];
    } else {
        const double s[3] = {point[0] * p.scale[0], point[1] * p.scale[1], point[2] * p.scale[2]};
        rotate(p.rotation, false, s, r);
        for (int i = 0; i < 3; ++i) r[i] += p.translation[i];
    }
    if (!all_finite(r, 3)) return 0;
    std::copy(r, r + 3, out);
    return 1;
}

PsxPresentationScene* psx_presentation_scene_create(uint32_t max_objects, uint32_t max_vertices, uint32_t max_resources,
                                                    uint64_t arena_bytes) {
    // The upper bounds also keep 2 * max_objects and the table size within 32 bits. 1000 objects
    // get a table of 2048.
    if (max_objects < 1 || max_objects > 1048576 || max_vertices < 1 || max_vertices > 16777216 || max_resources < 1 ||
        max_resources > 1048576 || arena_bytes == 0)
        return nullptr;
    auto* s = static_cast<PsxPresentationScene*>(std::calloc(1, sizeof(PsxPresentationScene)));
    if (!s) return nullptr;
    uint32_t hash_size = 1;
    while (hash_size < 2 * max_objects) hash_size <<= 1;
    s->objects = static_cast<PresentationStoredObject*>(std::calloc(max_objects, sizeof(PresentationStoredObject)));
    s->vertices = static_cast<PsxPresentationVertex*>(std::calloc(max_vertices, sizeof(PsxPresentationVertex)));
    s->resources = static_cast<PresentationResource*>(std::calloc(max_resources, sizeof(PresentationResource)));
    s->arena = static_cast<uint8_t*>(std::malloc(size_t(arena_bytes)));
    s->hash = static_cast<uint32_t*>(std::calloc(hash_size, sizeof(uint32_t)));
    if (!s->objects || !s->vertices || !s->resources || !s->arena || !s->hash) {
        // Works on a half-built scene, because calloc left the missing pointers null and free
        // ignores those.
        psx_presentation_scene_destroy(s);
        return nullptr;
    }
    s->max_objects = max_objects;
    s->max_vertices = max_vertices;
    s->max_resources = max_resources;
    s->arena_bytes = arena_bytes;
    s->hash_size = hash_size;
    return s;
}

void psx_presentation_scene_destroy(PsxPresentationScene* s) {
    if (!s) return;
    std::free(s->objects);
    std::free(s->vertices);
    std::free(s->resources);
    std::free(s->arena);
    std::free(s->hash);
    std::free(s);
}

int psx_presentation_scene_begin(PsxPresentationScene* s, uint64_t stream_id, uint64_t frame_time,
                                 const PsxPresentationView* view) {
    if (!s) return 0;
    // Only the slots in use are cleared, so a begin costs what the last frame
    // held. Each object's slot is searched by its value: slots cleared before
    // it may lie on its probe path.
    const uint32_t mask = s->hash_size - 1;
    for (uint32_t i = 0; i < s->object_count; ++i) {
        uint32_t h = uint32_t(mix_id(s->objects[i].desc.id) & mask);
        while (s->hash[h] != i + 1) h = (h + 1) & mask;
        s->hash[h] = 0;
    }
    // The storage is reused, so resource pointers handed out for the last frame will see new
    // bytes.
    s->object_count = s->vertex_count = s->resource_count = 0;
    s->arena_used = 0;
    s->begun = 1;
    s->sealed = 0;
    s->failed = 0;
    s->stream_id = stream_id;
    s->frame_time = frame_time;
    // A missing or bad view leaves the scene failed, so it takes nothing and cannot be sealed
    // until a later begin succeeds.
    if (!view || !view_copy(*view, &s->view)) return fail(s);
    return 1;
}

// Copies the bytes and returns the index that objects refer to, so a resource must be added before
// the objects that use it. Indices restart at 0 with each begin.
int psx_presentation_scene_resource(PsxPresentationScene* s, const void* bytes, uint64_t size, uint32_t* index) {
    if (!open_for_work(s)) return 0;
    // The room left is found by subtraction, which cannot wrap because arena_used never passes
    // arena_bytes.
    if (size == 0 || !bytes || !index || s->resource_count >= s->max_resources || s->arena_bytes - s->arena_used < size)
        return fail(s);
    std::memcpy(s->arena + s->arena_used, bytes, size_t(size));
    s->resources[s->resource_count] = PresentationResource{s->arena_used, size};
    s->arena_used += size;
    *index = s->resource_count++;
    return 1;
}

// Everything is checked before anything is stored, so a refused object leaves no partial data.
// Vertices come as whole triangles, and ids must be nonzero and unique in the scene.
int psx_presentation_scene_append(PsxPresentationScene* s, const PsxPresentationObjectDesc* d) {
    if (!open_for_work(s)) return 0;
    if (!d || d->id == 0 || !d->vertices || d->vertex_count == 0 || d->vertex_count % 3) return fail(s);
    if (d->vertex_count > s->max_vertices - s->vertex_count || s->object_count >= s->max_objects) return fail(s);
    if (d->resource >= s->resource_count || d->flags > 7) return fail(s);
    PsxPresentationPose pose;
    if (!pose_usable(d->pose, &pose) || find(s, d->id)) return fail(s);
    for (uint32_t i = 0; i < d->vertex_count; ++i) {
        const PsxPresentationVertex& v = d->vertices[i];
        if (!all_finite(v.position, 3) || !std::isfinite(v.u) || !std::isfinite(v.v)) return fail(s);
    }
    std::memcpy(s->vertices + s->vertex_count, d->vertices, size_t(d->vertex_count) * sizeof(PsxPresentationVertex));
    PresentationStoredObject& o = s->objects[s->object_count];
    o.desc = *d;
    o.desc.pose = pose;
    // The vertices were copied above and are found through first; the caller's pointer may not
    // outlive this call.
    o.desc.vertices = nullptr;
    o.first = s->vertex_count;
    const uint32_t mask = s->hash_size - 1;
    uint32_t h = uint32_t(mix_id(d->id) & mask);
    while (s->hash[h]) h = (h + 1) & mask;
    // Storing the raised count gives the object's index + 1, since 0 marks an empty slot.
    s->hash[h] = ++s->object_count;
    s->vertex_count += d->vertex_count;
    return 1;
}

int psx_presentation_scene_seal(PsxPresentationScene* s) {
    if (!open_for_work(s)) return 0;
    s->sealed = 1;
    return 1;
}

// The pointer leads into the scene's arena and holds until the next begin or destroy.
const void* psx_presentation_scene_resource_data(const PsxPresentationScene* s, uint32_t index, uint64_t* size) {
    if (size) *size = 0;
    if (!s || !s->sealed || index >= s->resource_count) return nullptr;
    if (size) *size = s->resources[index].size;
    return s->arena + s->resources[index].offset;
}

uint32_t psx_presentation_scene_vertices(const PsxPresentationScene* s) { return s && s->sealed ? s->vertex_count : 0; }

// Turns every vertex of cur into camera space, in append order, at t between prev (0) and cur (1).
// Objects found only in prev are not drawn. When this returns 0, some samples may have been
// written, but the view has not.
int psx_presentation_scene_sample(const PsxPresentationScene* prev, const PsxPresentationScene* cur, double t,
                                  PsxPresentationView* view_out, PsxPresentationSample* samples, uint32_t capacity) {
    if (!cur || !cur->sealed || !view_out || !samples || capacity < cur->vertex_count) return 0;
    if (!is_finite(t) || t < 0 || t > 1) return 0;
    PsxPresentationView view = cur->view;
    bool mix_objects = false;
    if (prev && prev->sealed && prev->stream_id == cur->stream_id && prev->frame_time < cur->frame_time) {
        const PsxPresentationView& a = prev->view;
        // With a different lens neither the camera nor the objects are mixed, and cur is shown as
        // it is.
        if (a.focal_x == view.focal_x && a.focal_y == view.focal_y && a.center_x == view.center_x &&
            a.center_y == view.center_y && a.near == view.near) {
            view.camera = pose_mix(a.camera, cur->view.camera, t);
            if (t == 0) std::copy(a.linear, a.linear + 9, view.linear);
            else if (t != 1)
                for (int i = 0; i < 9; ++i) view.linear[i] = (1 - t) * a.linear[i] + t * cur->view.linear[i];
            mix_objects = true;
        }
    }
    // Checked again, because a mix of two valid matrices can still be flat or mirrored.
    if (!view_linear_valid(view.linear)) return 0;
    uint32_t out = 0;
    for (uint32_t i = 0; i < cur->object_count; ++i) {
        const PresentationStoredObject& o = cur->objects[i];
        const PsxPresentationObjectDesc& d = o.desc;
        const PresentationStoredObject* p =
            mix_objects && !(d.flags & (PSX_PRESENTATION_SNAP | PSX_PRESENTATION_NEVER_MIX)) ? find(prev, d.id)
                                                                                             : nullptr;
        if (p) {
            const PsxPresentationObjectDesc& pd = p->desc;
            // Vertices are paired by position in the list, so both objects must agree in keys,
            // count and texture mode. Otherwise the object takes its current pose unmixed.
            bool match = pd.key0 == d.key0 && pd.key1 == d.key1 && pd.vertex_count == d.vertex_count &&
                         !(pd.flags & PSX_PRESENTATION_NEVER_MIX) &&
                         (pd.flags & PSX_PRESENTATION_AFFINE_UV) == (d.flags & PSX_PRESENTATION_AFFINE_UV);
            // Mixing scales of opposite sign would pass through 0 and flatten the object on the
            // way.
            for (int k = 0; k < 3 && match; ++k)
                match = std::signbit(pd.pose.scale[k]) == std::signbit(d.pose.scale[k]);
            if (!match) p = nullptr;
        }
        const PsxPresentationPose pose = p ? pose_mix(p->desc.pose, d.pose, t) : d.pose;
        for (uint32_t k = 0; k < d.vertex_count; ++k) {
            const PsxPresentationVertex& v = cur->vertices[o.first + k];
            double pos[3] = {v.position[0], v.position[1], v.position[2]};
            if (p) {
                const PsxPresentationVertex& pv = prev->vertices[p->first + k];
                // Only positions are mixed, 0 and 8 giving 2 at t = 0.25. Texture coordinates and
                // colour come from cur.
                for (int j = 0; j < 3; ++j) pos[j] = (1 - t) * pv.position[j] + t * v.position[j];
            }
            double scaled[3] = {pos[0] * pose.scale[0], pos[1] * pose.scale[1], pos[2] * pose.scale[2]}, world[3],
                   rel[3], cam[3];
            // The order matters: scale, rotate, move into the world, then make it relative to the
            // camera and undo the camera's turn. The view's linear part comes last.
            rotate(pose.rotation, false, scaled, world);
            for (int j = 0; j < 3; ++j) rel[j] = world[j] + pose.translation[j] - view.camera.translation[j];
            rotate(view.camera.rotation, true, rel, cam);
            PsxPresentationSample& s = samples[out++];
            for (int j = 0; j < 3; ++j)
                s.position[j] =
                    view.linear[j * 3] * cam[0] + view.linear[j * 3 + 1] * cam[1] + view.linear[j * 3 + 2] * cam[2];
            if (!all_finite(s.position, 3)) return 0;
            s.id = d.id;
            s.vertex = k;
            s.resource = d.resource;
            s.u = v.u;
            s.v = v.v;
            s.colour = v.colour;
            s.flags = d.flags;
            s.interpolated = p ? 1 : 0;
        }
    }
    *view_out = view;
    return 1;
}

PsxPresentationDraw* psx_presentation_draw_create(uint32_t max_samples, uint32_t max_triangles) {
    if (max_samples < 1 || max_samples > 16777216 || max_triangles < 1 || max_triangles > 16777216) return nullptr;
    auto* d = static_cast<PsxPresentationDraw*>(std::calloc(1, sizeof(PsxPresentationDraw)));
    if (!d) return nullptr;
    d->samples = static_cast<PsxPresentationSample*>(std::calloc(max_samples, sizeof(PsxPresentationSample)));
    d->triangles = static_cast<PsxPresentationTriangle*>(std::calloc(max_triangles, sizeof(PsxPresentationTriangle)));
    if (!d->samples || !d->triangles) {
        psx_presentation_draw_destroy(d);
        return nullptr;
    }
    d->max_samples = max_samples;
    d->max_triangles = max_triangles;
    return d;
}

void psx_presentation_draw_destroy(PsxPresentationDraw* d) {
    if (!d) return;
    std::free(d->samples);
    std::free(d->triangles);
    std::free(d);
}

// Projects, clips and stores triangles. The old result is dropped first, so after any failure the
// draw holds none.
int psx_presentation_draw_samples(PsxPresentationDraw* d, const PsxPresentationSample* samples, uint32_t count,
                                  const PsxPresentationView* view, const double vp[4]) {
    if (!d) return 0;
    d->triangle_count = 0;
    d->valid = 0;
    if (d->max_samples < count || count % 3 || (!samples && count) || !view || !viewport_ok(vp) ||
        !projection_ok(*view))
        return 0;
    // The caller's samples may overlap the draw's own buffer, hence memmove;
    // psx_presentation_draw_build passes that very buffer, which needs no copy.
    if (count && samples != d->samples) std::memmove(d->samples, samples, size_t(count) * sizeof *samples);
    uint32_t tris = 0;
    for (uint32_t i = 0; i < count; i += 3) {
        const PsxPresentationSample* s = d->samples + i;
        // The three corners must agree in id, resource and flags, because the triangle takes these
        // from the first.
        for (int k = 0; k < 3; ++k)
            if (!s[k].id || s[k].id != s[0].id || s[k].resource != s[0].resource || s[k].flags != s[0].flags ||
                s[k].flags > 7 || !sample_finite(s[k]))
                return 0;
        ClipVertex a[kMaxClip], b[kMaxClip];
        for (int k = 0; k < 3; ++k) {
            const PsxPresentationSample& p = s[k];
            ClipVertex& c = a[k];
            // The centre is multiplied by depth so that the later divide gives X / Z * focal +
            // centre. X = 1, Z = 2, focal 320 and centre 160 give 640, and 640 / 2 = 320.
            c.x = p.position[0] * view->focal_x + p.position[2] * view->center_x;
            c.y = p.position[1] * view->focal_y + p.position[2] * view->center_y;
            c.w = p.position[2];
            c.u = p.u;
            c.v = p.v;
            for (int j = 0; j < 4; ++j) c.c[j] = double((p.colour >> (8 * j)) & 0xFF) / 255.0;
        }
        uint32_t n = 3;
        ClipVertex* in = a;
        ClipVertex* out = b;
        const bool affine = (s[0].flags & PSX_PRESENTATION_AFFINE_UV) != 0;
        // The two arrays take turns as source and target, so after each swap in holds the latest
        // polygon. A triangle wholly outside reaches n = 0 and adds nothing.
        for (int plane = 0; plane < 5 && n; ++plane) {
            if (!clip_plane(in, n, out, &n, plane, *view, vp, affine)) return 0;
            std::swap(in, out);
        }
        // The clipped polygon is convex and is cut into a fan from its first vertex: 5 vertices
        // give 3 triangles.
        for (uint32_t k = 2; k < n; ++k) {
            // Running out of room fails the whole draw rather than showing part of it.
            if (tris >= d->max_triangles) return 0;
            PsxPresentationTriangle& t = d->triangles[tris];
            t.id = s[0].id;
            t.resource = s[0].resource;
            t.flags = s[0].flags;
            if (!emit(in[0], &t.v[0]) || !emit(in[k - 1], &t.v[1]) || !emit(in[k], &t.v[2])) return 0;
            ++tris;
        }
    }
    d->triangle_count = tris;
    d->valid = 1;
    return 1;
}

// Samples straight into the draw's buffer, then clips from there. A null or unsealed cur is
// refused by the sampling step, before its vertex count is read here.
int psx_presentation_draw_build(PsxPresentationDraw* d, const PsxPresentationScene* prev,
                                const PsxPresentationScene* cur, double phase, const double vp[4]) {
    if (!d) return 0;
    d->triangle_count = 0;
    d->valid = 0;
    if (!viewport_ok(vp)) return 0;
    PsxPresentationView view;
    if (!psx_presentation_scene_sample(prev, cur, phase, &view, d->samples, d->max_samples)) return 0;
    return psx_presentation_draw_samples(d, d->samples, cur->vertex_count, &view, vp);
}

// The array belongs to the draw, and the next build overwrites it. Null means there is no valid
// draw, while a valid draw with nothing visible gives a pointer and a count of 0.
const PsxPresentationTriangle* psx_presentation_draw_triangles(const PsxPresentationDraw* d, uint32_t* count) {
    if (count) *count = d && d->valid ? d->triangle_count : 0;
    return d && d->valid ? d->triangles : nullptr;
}
