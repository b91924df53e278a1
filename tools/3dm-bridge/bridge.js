'use strict';
// Backend of the C++ 3DM facade (libs/ov-3dm): reads request frames on standard input, makes the
// rhino3dm calls they name and answers each with one reply frame on standard output. It decides
// nothing: every check, message and policy lives on the C++ side.
//
// Frame: u32 (little-endian) length of a compact JSON header, the header, then the raw
// little-endian arrays that header.arrays lists as [dtype, count] pairs, back to back.
// Replies carry {"result": ...} or {"error": text}. JS objects live in a table of integer
// handles until the caller releases them.

const fs = require('fs');
const path = require('path');
// The 64-bit build: the 32-bit one silently truncates models above about 15M triangles.
const rhino3dmFactory = require('rhino3dm/wasm64/rhino3dm.js');

const DTYPES = {
  u8: Uint8Array,
  i32: Int32Array,
  u32: Uint32Array,
  f32: Float32Array,
  f64: Float64Array,
};

let rh = null;

// Texture types: a texture's type is set as a number (an enum object is not stored), while a
// material's texture is looked up by the enum object (a number finds its first texture of any
// type).
const TEXTURE_BITMAP = 1;
const TEXTURE_BUMP = 2;
const TEXTURE_PBR_SPECULAR = 14;
const TEXTURE_ENVIRONMENT = 86;

function textureOfType(material, type) {
  return material.getTexture(enumValue(rh.TextureType, type));
}
const handles = new Map();
let nextHandle = 1;

function keep(object) {
  const h = nextHandle++;
  handles.set(h, object);
  return h;
}

function get(h) {
  const object = handles.get(h);
  if (object === undefined) throw new Error(`unknown handle ${h}`);
  return object;
}

function packageVersion() {
  const file = path.join(path.dirname(require.resolve('rhino3dm')), 'package.json');
  return JSON.parse(fs.readFileSync(file, 'utf8')).version;
}

// The library's own archive and build numbers of an object record, as encode() gives them.
function recordVersions() {
  const point = new rh.Point([0, 0, 0]);
  const e = point.encode();
  point.delete();
  return { archive3dm: e.archive3dm, opennurbs: e.opennurbs };
}

// Library enums are objects; the C++ side speaks their numeric values.
function enumValue(enumeration, value) {
  const entry = Object.values(enumeration).find((e) => e && e.value === value);
  if (entry === undefined) throw new Error(`no enum value ${value}`);
  return entry;
}

// The table positions of the model's geometry components, in model order. The library's object
// table lists the render lights too (after the geometry); a light is a component of its own kind,
// which the table cannot take out, and adding one again makes a new light.
function geometryPositions(table) {
  const positions = [];
  for (let i = 0; i < table.count; i++) {
    const entry = table.get(i);
    const geometry = entry.geometry();
    if (!(geometry instanceof rh.Light)) positions.push(i);
    geometry.delete();
    entry.delete();
  }
  return positions;
}

// The archive of model h.model in the write options' h.version.
function modelBytes(h) {
  const options = new rh.File3dmWriteOptions();
  options.version = h.version;
  return get(h.model).toByteArrayOptions(options);
}

function bytesOf(typed) {
  return Buffer.from(typed.buffer, typed.byteOffset, typed.byteLength);
}

// The operations model_add_created may make its geometry with.
const CREATE_OPS = ['point_create', 'curve_create', 'polyline_create', 'surface_create'];

const OPS = {
  hello() {
    return { result: { rhino3dm: packageVersion(), node: process.version, ...recordVersions() } };
  },

  // The arrays sent, sent back: the pipe's own check and its speed test.
  echo(h, arrays) {
    return { result: null, arrays };
  },

  release(h) {
    for (const id of h.handles) {
      const object = handles.get(id);
      if (object !== undefined && typeof object.delete === 'function') object.delete();
      handles.delete(id);
    }
    return { result: null };
  },

  // An object record (bytes in the library's archive form) turned into a library object.
  decode(h, arrays) {
    const data = bytesOf(arrays[0]).toString('base64');
    const object = rh.CommonObject.decode({
      version: 10000,
      archive3dm: h.archive3dm,
      opennurbs: h.opennurbs,
      data,
    });
    if (object === null || object === undefined) return { error: 'decode returned no object' };
    return { result: { handle: keep(object), object_type: object.objectType ?? null } };
  },

  encode(h) {
    const e = get(h.handle).encode();
    return {
      result: { archive3dm: e.archive3dm, opennurbs: e.opennurbs },
      arrays: [Buffer.from(e.data, 'base64')],
    };
  },

  brep_check(h) {
    const brep = rh.Brep.tryConvertBrep(get(h.handle));
    if (!brep) return { error: 'not a Brep' };
    const [valid, log] = brep.isValidWithLog;
    return { result: { valid, log, solid: brep.isSolid } };
  },

  // Bilinear NURBS patches evaluated by the library: 12 control doubles and 4 knots per patch,
  // a count of (u, v) pairs per patch; 3 doubles back per pair.
  bilinear_points(h, [controls, knots, counts, uv]) {
    const out = new Float64Array((uv.length / 2) * 3);
    let k = 0;
    for (let f = 0; f < counts.length; f++) {
      const s = rh.NurbsSurface.create(3, false, 2, 2, 2, 2);
      const c = controls.subarray(12 * f, 12 * f + 12);
      s.points().set(0, 0, [c[0], c[1], c[2], 1]);
      s.points().set(1, 0, [c[3], c[4], c[5], 1]);
      s.points().set(0, 1, [c[6], c[7], c[8], 1]);
      s.points().set(1, 1, [c[9], c[10], c[11], 1]);
      s.knotsU().set(0, knots[4 * f]);
      s.knotsU().set(1, knots[4 * f + 1]);
      s.knotsV().set(0, knots[4 * f + 2]);
      s.knotsV().set(1, knots[4 * f + 3]);
      for (let i = 0; i < counts[f]; i++, k++) {
        const p = s.pointAt(uv[2 * k], uv[2 * k + 1]);
        out[3 * k] = p[0];
        out[3 * k + 1] = p[1];
        out[3 * k + 2] = p[2];
      }
      s.delete();
    }
    return { result: null, arrays: [out] };
  },

  model_new() {
    return { result: { handle: keep(new rh.File3dm()) } };
  },

  model_add_layer(h) {
    const layer = new rh.Layer();
    layer.name = h.name;
    if (h.color !== undefined) {
      layer.color = { r: h.color[0], g: h.color[1], b: h.color[2], a: 255 };
    }
    const index = get(h.model).layers().add(layer);
    layer.delete();
    return { result: { index } };
  },

  // A material with its colours (each [r, g, b]), shine (0..255), transparency (0..1) and
  // optionally textures ([file name, texture type number] pairs, each switched on); answers its
  // index in the model's material table.
  model_add_material(h) {
    const material = new rh.Material();
    const color = (c) => ({ r: c[0], g: c[1], b: c[2], a: 255 });
    material.name = h.name;
    material.diffuseColor = color(h.diffuse);
    material.ambientColor = color(h.ambient);
    material.specularColor = color(h.specular);
    material.shine = h.shine;
    material.transparency = h.transparency;
    for (const [file, type] of h.textures ?? []) {
      const texture = new rh.Texture();
      texture.fileName = file;
      texture.textureType = type;
      texture.enabled = true;
      material.setTexture(texture);
      texture.delete();
    }
    const table = get(h.model).materials();
    table.add(material);
    material.delete();
    return { result: { index: table.count - 1 } };
  },

  model_set_units(h, arrays) {
    const settings = get(h.model).settings();
    settings.modelUnitSystem = enumValue(rh.UnitSystem, h.unit_system);
    settings.modelAbsoluteTolerance = arrays[0][0];
    return { result: null };
  },

  model_add_object(h) {
    const attributes = new rh.ObjectAttributes();
    if (h.name !== undefined) attributes.name = h.name;
    if (h.layer !== undefined) attributes.layerIndex = h.layer;
    if (h.color !== undefined) {
      attributes.objectColor = { r: h.color[0], g: h.color[1], b: h.color[2], a: 255 };
      attributes.colorSource = rh.ObjectColorSource.ColorFromObject;
    }
    if (h.material !== undefined) {
      attributes.materialIndex = h.material;
      attributes.materialSource = rh.ObjectMaterialSource.MaterialFromObject;
    }
    for (const [key, value] of h.user_strings ?? []) attributes.setUserString(key, value);
    const id = get(h.model).objects().add(get(h.geometry), attributes);
    attributes.delete();
    return { result: { id } };
  },

  // A geometry made by the create operation h.create (one of CREATE_OPS, given h.create_header
  // and the arrays) and added to the model with the attributes of model_add_object, in one
  // request; no handle is kept. When h.require_valid and the library finds the geometry invalid,
  // nothing is added and the answer says so.
  model_add_created(h, arrays) {
    if (!CREATE_OPS.includes(h.create)) return { error: `not a create operation: ${h.create}` };
    const made = OPS[h.create](h.create_header ?? {}, arrays);
    if (made.error !== undefined) return made;
    const handle = made.result.handle;
    try {
      const valid = made.result.valid ?? null;
      if (h.require_valid && !valid) return { result: { valid } };
      const added = OPS.model_add_object({ ...h, geometry: handle });
      return { result: { valid, id: added.result.id } };
    } finally {
      OPS.release({ handles: [handle] });
    }
  },

  // model_add_created for each of h.items in order (each as its header, with array_count: how
  // many of the arrays, taken in order, are its own), in one request. Answers each item's
  // answer, {error} for a failed one; the items after the first failed one, or after the first
  // invalid one that required validity, are not made.
  model_add_created_list(h, arrays) {
    const results = [];
    for (const [item, own] of itemsWithOwnArrays(h, arrays)) {
      const answer = answerOrError(() => OPS.model_add_created({ ...item, model: h.model }, own));
      if (answer.error !== undefined) {
        results.push({ error: answer.error });
        break;
      }
      results.push(answer.result);
      if (item.require_valid && !answer.result.valid) break;
    }
    return { result: { results } };
  },

  // A NURBS curve of h.dimension 3, h.order and h.count control points from homogeneous
  // control values (4 doubles per point: x·w, y·w, z·w, w) and the library's knots
  // (count + order − 2); rational when h.rational.
  curve_create(h, [cv, knots]) {
    const curve = new rh.NurbsCurve(3, h.rational, h.order, h.count);
    const points = curve.points();
    for (let i = 0; i < h.count; i++) {
      points.set(i, [cv[4 * i], cv[4 * i + 1], cv[4 * i + 2], cv[4 * i + 3]]);
    }
    const list = curve.knots();
    for (let i = 0; i < knots.length; i++) list.set(i, knots[i]);
    return { result: { handle: keep(curve), valid: curve.isValid } };
  },

  // A polyline curve through the points (3 doubles each).
  polyline_create(h, [points]) {
    const list = [];
    for (let i = 0; i < points.length; i += 3) list.push([points[i], points[i + 1], points[i + 2]]);
    const curve = new rh.PolylineCurve(list);
    return { result: { handle: keep(curve), valid: curve.isValid } };
  },

  // A NURBS surface from homogeneous control values listed U index fastest and the library's
  // knots in each direction.
  surface_create(h, [cv, knotsU, knotsV]) {
    const surface =
      rh.NurbsSurface.create(3, h.rational, h.order_u, h.order_v, h.count_u, h.count_v);
    const points = surface.points();
    for (let j = 0; j < h.count_v; j++) {
      for (let i = 0; i < h.count_u; i++) {
        const k = 4 * (j * h.count_u + i);
        points.set(i, j, [cv[k], cv[k + 1], cv[k + 2], cv[k + 3]]);
      }
    }
    for (let i = 0; i < knotsU.length; i++) surface.knotsU().set(i, knotsU[i]);
    for (let i = 0; i < knotsV.length; i++) surface.knotsV().set(i, knotsV[i]);
    return { result: { handle: keep(surface), valid: surface.isValid } };
  },

  point_create(h, [xyz]) {
    return { result: { handle: keep(new rh.Point([xyz[0], xyz[1], xyz[2]])) } };
  },

  // What a curve or surface holds, as the create operations take it: homogeneous control
  // values (surfaces U index fastest) and knots; a polyline curve's points.
  geometry_arrays(h) {
    const g = get(h.geometry);
    if (g instanceof rh.PolylineCurve) {
      const out = new Float64Array(3 * g.pointCount);
      for (let i = 0; i < g.pointCount; i++) out.set(g.point(i), 3 * i);
      return { result: { kind: 'polyline' }, arrays: [out] };
    }
    if (g instanceof rh.NurbsCurve) {
      const points = g.points();
      const cv = new Float64Array(4 * points.count);
      for (let i = 0; i < points.count; i++) cv.set(points.get(i), 4 * i);
      const knots = g.knots();
      const k = new Float64Array(knots.count);
      for (let i = 0; i < knots.count; i++) k[i] = knots.get(i);
      return { result: { kind: 'curve', order: g.order, rational: g.isRational }, arrays: [cv, k] };
    }
    if (g instanceof rh.NurbsSurface) {
      const points = g.points();
      const cu = points.countU;
      const cvn = points.countV;
      const cv = new Float64Array(4 * cu * cvn);
      for (let j = 0; j < cvn; j++) {
        for (let i = 0; i < cu; i++) cv.set(points.get(i, j), 4 * (j * cu + i));
      }
      const ku = new Float64Array(g.knotsU().count);
      for (let i = 0; i < ku.length; i++) ku[i] = g.knotsU().get(i);
      const kv = new Float64Array(g.knotsV().count);
      for (let i = 0; i < kv.length; i++) kv[i] = g.knotsV().get(i);
      return {
        result: { kind: 'surface', order_u: g.orderU, order_v: g.orderV, rational: g.isRational },
        arrays: [cv, ku, kv],
      };
    }
    return { result: { kind: null } };
  },

  model_write(h) {
    return { result: null, arrays: [modelBytes(h)] };
  },

  // model_write with the bytes written into the file at h.path (opened for writing, never
  // created or cut: the caller makes it empty and flushes it) instead of sent back: a model of
  // many megabytes need not cross the pipe. Answers how many bytes were written.
  model_write_file(h) {
    const bytes = modelBytes(h);
    const fd = fs.openSync(h.path, fs.constants.O_WRONLY);
    try {
      let offset = 0;
      while (offset < bytes.length) {
        offset += fs.writeSync(fd, bytes, offset, bytes.length - offset);
      }
    } finally {
      fs.closeSync(fd);
    }
    return { result: { size: bytes.length } };
  },

  model_read(h, arrays) {
    const model = rh.File3dm.fromByteArray(arrays[0]);
    if (!model) return { error: 'read failed' };
    const settings = model.settings();
    return {
      result: {
        handle: keep(model),
        archive_version: model.archiveVersion,
        unit_system: settings.modelUnitSystem.value,
        objects: model.objects().count,
      },
      arrays: [new Float64Array([settings.modelAbsoluteTolerance])],
    };
  },

  // model_read of the file at h.path, read here: a caller that has the file on disk need not
  // pass its bytes through the pipe.
  model_read_file(h) {
    const data = fs.readFileSync(h.path);
    return OPS.model_read(h, [new Uint8Array(data.buffer, data.byteOffset, data.byteLength)]);
  },

  // The model-geometry objects in model order: kind, geometry and attributes handles, the
  // attributes' name, layer, id and user strings; for meshes the vertex and texture coordinate
  // counts and the bounding box (6 doubles per object, NaN for other kinds).
  model_objects(h) {
    const table = get(h.model).objects();
    const objects = [];
    const boxes = new Float64Array(6 * table.count).fill(NaN);
    for (let i = 0; i < table.count; i++) {
      const entry = table.get(i);
      const geometry = entry.geometry();
      const attributes = entry.attributes();
      const object = {
        object_type: geometry.objectType.value,
        geometry: keep(geometry),
        attributes: keep(attributes),
        name: attributes.name,
        layer: attributes.layerIndex,
        id: attributes.id,
        user_strings: attributes.getUserStrings(),
        material_index: attributes.materialIndex,
      };
      if (geometry instanceof rh.Mesh) {
        object.vertex_count = geometry.vertices().count;
        object.uv_count = geometry.textureCoordinates().count;
        const box = geometry.getBoundingBox();
        boxes.set([...box.min, ...box.max], 6 * i);
        box.delete();
      }
      objects.push(object);
      entry.delete();
    }
    return { result: { objects }, arrays: [boxes] };
  },

  // The materials in table order: names, gloss, the file names of their bitmap, bump and PBR
  // specular textures. PBR values are read only where the material supports them (reading them
  // elsewhere traps).
  model_materials(h) {
    const table = get(h.model).materials();
    const materials = [];
    for (let i = 0; i < table.count; i++) {
      const m = table.get(i);
      const pbr = m.physicallyBased();
      const supported = pbr.supported;
      const specular = textureOfType(m, TEXTURE_PBR_SPECULAR);
      const environment = textureOfType(m, TEXTURE_ENVIRONMENT);
      const bitmap = textureOfType(m, TEXTURE_BITMAP);
      const bump = textureOfType(m, TEXTURE_BUMP);
      materials.push({
        name: m.name,
        shine: m.shine,
        is_pbr: supported,
        roughness: supported ? pbr.roughness : null,
        specular_file: specular ? specular.fileName : null,
        bitmap_file: bitmap ? bitmap.fileName : null,
        bump_file: bump ? bump.fileName : null,
        has_environment_texture: !!environment,
      });
    }
    return { result: { materials } };
  },

  // Makes material `index` physically based with specular 1 and the roughness given (raw f64),
  // and gives it a PBR specular texture of the file name. Answers the file name the material
  // then holds for that texture type.
  material_set_specular(h, [roughness]) {
    const m = get(h.model).materials().get(h.index);
    m.toPhysicallyBased();
    const pbr = m.physicallyBased();
    if (!pbr.supported) return { error: 'material is not physically based after conversion' };
    pbr.specular = 1.0;
    pbr.roughness = roughness[0];
    const texture = new rh.Texture();
    texture.fileName = h.file;
    texture.textureType = TEXTURE_PBR_SPECULAR;
    texture.enabled = true;
    m.setTexture(texture);
    texture.delete();
    const held = textureOfType(m, TEXTURE_PBR_SPECULAR);
    return { result: { file: held ? held.fileName : null } };
  },

  // Texture coordinates of a mesh from a mapping: "plane" (intervals as 6 doubles), "cylinder"
  // (unit radius, world Z from -1 to 1, open), "sphere" (unit) or "surface"; the mesh transform
  // is 16 doubles, row by row. Optionally sets one user string on an attributes handle.
  mesh_mapping_uv(h, arrays) {
    const mesh = get(h.geometry);
    let mapping;
    if (h.kind === 'plane') {
      const d = arrays[1];
      const plane = rh.Plane.worldXY();
      mapping = rh.TextureMapping.createPlaneMapping(plane, [d[0], d[1]], [d[2], d[3]], [d[4], d[5]]);
    } else if (h.kind === 'cylinder') {
      const circle = new rh.Circle(1);
      circle.center = [0, 0, -1];
      mapping = rh.TextureMapping.createCylinderMapping(new rh.Cylinder(circle, 2), false);
    } else if (h.kind === 'sphere') {
      mapping = rh.TextureMapping.createSphereMapping(new rh.Sphere([0, 0, 0], 1));
    } else {
      mapping = rh.TextureMapping.createSurfaceParameterMapping();
    }
    if (!mapping) return { result: { ok: false } };
    const m = arrays[0];
    const xform = new rh.Transform(1);
    const names = ['m00', 'm01', 'm02', 'm03', 'm10', 'm11', 'm12', 'm13',
                   'm20', 'm21', 'm22', 'm23', 'm30', 'm31', 'm32', 'm33'];
    names.forEach((name, i) => { xform[name] = m[i]; });
    if (h.user_string) get(h.user_string.attributes).setUserString(h.user_string.key, h.user_string.value);
    mesh.setTextureCoordinates(mapping, xform, false);
    xform.delete();
    mapping.delete();
    return {
      result: { ok: true, uv_count: mesh.textureCoordinates().count, vertex_count: mesh.vertices().count },
    };
  },

  mesh_vertices(h) {
    const vertices = get(h.geometry).vertices();
    vertices.useDoublePrecisionVertices = true;
    const out = new Float64Array(vertices.count * 3);
    for (let i = 0; i < vertices.count; i++) out.set(vertices.get(i), 3 * i);
    return { result: null, arrays: [out] };
  },

  mesh_uv(h) {
    const uv = get(h.geometry).textureCoordinates();
    const out = new Float32Array(uv.count * 2);
    for (let i = 0; i < uv.count; i++) out.set(uv.get(i), 2 * i);
    return { result: null, arrays: [out] };
  },

  // Replaces the texture coordinates one by one (the mesh must already hold that many).
  mesh_set_uv(h, [uv]) {
    const list = get(h.geometry).textureCoordinates();
    if (list.count !== uv.length / 2) return { error: 'texture coordinate count differs' };
    for (let i = 0; i < list.count; i++) list.set(i, [uv[2 * i], uv[2 * i + 1]]);
    return { result: null };
  },

  attributes_set_user_string(h) {
    get(h.attributes).setUserString(h.key, h.value);
    return { result: null };
  },

  // A mesh from raw arrays: positions (f32, or f64 kept as the mesh's double-precision
  // vertices), faces (i32, four per face; a triangle repeats its third index) and optionally
  // vertex normals (f32), stored exactly as given (add() would re-unitize them).
  mesh_create(h, [positions, faces, normals]) {
    const mesh = new rh.Mesh();
    const vertices = mesh.vertices();
    const precise = positions instanceof Float64Array;
    for (let i = 0; i < positions.length; i += 3) {
      if (precise) vertices.addPoint3d(positions[i], positions[i + 1], positions[i + 2]);
      else vertices.add(positions[i], positions[i + 1], positions[i + 2]);
    }
    const list = mesh.faces();
    for (let i = 0; i < faces.length; i += 4) {
      if (faces[i + 2] === faces[i + 3]) list.addTriFace(faces[i], faces[i + 1], faces[i + 2]);
      else list.addQuadFace(faces[i], faces[i + 1], faces[i + 2], faces[i + 3]);
    }
    if (normals !== undefined && normals.length > 0) {
      const n = mesh.normals();
      for (let i = 0; i < normals.length; i += 3) {
        const k = n.add(0, 0, 1);
        n.set(k, [normals[i], normals[i + 1], normals[i + 2]]);
      }
    }
    return { result: { handle: keep(mesh) } };
  },

  // The library's validity test; its report only when the mesh is not valid (the report is
  // expensive to build).
  mesh_validity(h) {
    const mesh = get(h.geometry);
    if (mesh.isValid) return { result: { valid: true, log: '' } };
    const [valid, log] = mesh.isValidWithLog;
    return { result: { valid, log } };
  },

  // Vertex normals computed by the library with double-precision vertices present for the
  // computation, which are dropped again afterwards.
  mesh_compute_normals(h) {
    const mesh = get(h.geometry);
    mesh.vertices().useDoublePrecisionVertices = true;
    const ok = mesh.normals().computeNormals();
    mesh.vertices().useDoublePrecisionVertices = false;
    return { result: { ok, normal_count: mesh.normals().count } };
  },

  mesh_closed(h) {
    return { result: { closed: get(h.geometry).isClosed } };
  },

  // The calls an STL part's mesh takes, in one request: mesh_create, mesh_validity, then (for a
  // valid mesh only) mesh_compute_normals with its duration in seconds, then (when the normals
  // were computed) the normals as mesh_arrays gives them and, when h.closed, mesh_closed. Each
  // answer is the one its own operation gives; the mesh is kept as mesh_create keeps it.
  mesh_build(h, arrays) {
    const handle = OPS.mesh_create(h, arrays).result.handle;
    const validity = OPS.mesh_validity({ geometry: handle }).result;
    const result = { handle, valid: validity.valid, log: validity.log };
    if (!validity.valid) return { result };
    const started = process.hrtime.bigint();
    const normals = OPS.mesh_compute_normals({ geometry: handle }).result;
    result.normal_seconds = Number(process.hrtime.bigint() - started) / 1e9;
    result.normals_computed = normals.ok;
    if (!normals.ok) return { result };
    const fetched = OPS.mesh_arrays({ geometry: handle, parts: ['n'] });
    if (fetched.error !== undefined) return fetched;
    if (h.closed) result.closed = get(handle).isClosed;
    return { result, arrays: fetched.arrays };
  },

  // mesh_build for each of h.items in order (each as its header, with array_count: how many of
  // the arrays, taken in order, are its own), in one request: many small meshes cost one round
  // trip. Answers each item's answer ({error} for a failed one) with the count of its arrays,
  // and the arrays of all answers back to back in item order. The items after the first failed
  // one, or after the first that is not valid or got no normals, are not made.
  mesh_build_list(h, arrays) {
    const results = [];
    const out = [];
    for (const [item, own] of itemsWithOwnArrays(h, arrays)) {
      const answer = answerOrError(() => OPS.mesh_build(item, own));
      if (answer.error !== undefined) {
        results.push({ error: answer.error });
        break;
      }
      const held = answer.arrays ?? [];
      results.push({ ...answer.result, array_count: held.length });
      out.push(...held);
      if (!answer.result.valid || !answer.result.normals_computed) break;
    }
    return { result: { results }, arrays: out };
  },

  // The closed flag of the mesh that mesh_create builds from the arrays once
  // mesh_compute_normals has given it the library's normals, in one request; nothing is kept.
  // A second bridge answers it while the first one goes on with its model. Failures answer with
  // at most 160 characters, so that a caller can keep many replies waiting in the pipe.
  mesh_closed_of(h, arrays) {
    let handle = null;
    try {
      handle = OPS.mesh_create(h, arrays).result.handle;
      OPS.mesh_compute_normals({ geometry: handle });
      return { result: { closed: get(handle).isClosed } };
    } catch (e) {
      if (e instanceof WebAssembly.RuntimeError) throw e;
      return { error: String(e && e.message ? e.message : e).slice(0, 160) };
    } finally {
      if (handle !== null) OPS.release({ handles: [handle] });
    }
  },

  // The arrays of a mesh in bulk, as listed in h.parts ("v" f32 positions, "f" i32 faces of
  // four, "n" f32 normals, "dv" f64 positions: the double-precision vertices, or the
  // single-precision ones widened when the mesh has none; "dv_held": the double-precision
  // vertices, empty when the mesh has none). The library's three.js export copies positions,
  // normals and triangle indices in one call, but it computes normals for a mesh that has none
  // (changing the mesh) and splits quads, so it serves only triangle meshes whose normals are all
  // there; element-by-element reads serve the rest. Counts are read once: each read of a
  // library property is a call into the module.
  mesh_arrays(h) {
    const mesh = get(h.geometry);
    const vertices = mesh.vertices();
    const faces = mesh.faces();
    const normals = mesh.normals();
    const vertexCount = vertices.count;
    const faceCount = faces.count;
    const normalCount = normals.count;
    const doubleVertices = vertices.useDoublePrecisionVertices;
    let bulk = null;
    if (vertexCount > 0 && faces.quadCount === 0 && normalCount === vertexCount) {
      bulk = mesh.toThreejsBuffers(false);
      if (bulk.position.length !== 3 * vertexCount || bulk.normal.length !== 3 * vertexCount ||
          bulk.index.length !== 3 * faceCount)
        bulk = null;
    }
    const positions = () => {
      if (bulk) return bulk.position;
      const a = new Float32Array(vertexCount * 3);
      for (let i = 0; i < vertexCount; i++) a.set(vertices.get(i), 3 * i);
      return a;
    };
    const doubles = () => {
      const a = new Float64Array(vertexCount * 3);
      for (let i = 0; i < vertexCount; i++) a.set(vertices.point3dAt(i), 3 * i);
      return a;
    };
    const out = [];
    for (const part of h.parts) {
      if (part === 'v') {
        out.push(positions());
      } else if (part === 'dv') {
        out.push(doubleVertices ? doubles() : Float64Array.from(positions()));
      } else if (part === 'dv_held') {
        out.push(doubleVertices ? doubles() : new Float64Array(0));
      } else if (part === 'f') {
        const a = new Int32Array(faceCount * 4);
        if (bulk) {
          const index = bulk.index;
          for (let i = 0, j = 0, k = 0; i < faceCount; i++, j += 3, k += 4) {
            a[k] = index[j];
            a[k + 1] = index[j + 1];
            a[k + 2] = index[j + 2];
            a[k + 3] = index[j + 2];
          }
        } else {
          for (let i = 0; i < faceCount; i++) a.set(faces.get(i), 4 * i);
        }
        out.push(a);
      } else if (part === 'n') {
        if (bulk) {
          out.push(bulk.normal);
          continue;
        }
        const a = new Float32Array(normalCount * 3);
        for (let i = 0; i < normalCount; i++) a.set(normals.get(i), 3 * i);
        out.push(a);
      } else {
        return { error: `unknown mesh array ${part}` };
      }
    }
    return { result: { double_vertices: doubleVertices }, arrays: out };
  },

  // mesh_validity, then mesh_arrays, of one mesh in one request: the validity answer with the
  // arrays' double_vertices flag, and the arrays.
  mesh_readback(h) {
    const validity = OPS.mesh_validity(h).result;
    const fetched = OPS.mesh_arrays(h);
    if (fetched.error !== undefined) return fetched;
    return {
      result: { ...validity, double_vertices: fetched.result.double_vertices },
      arrays: fetched.arrays,
    };
  },

  // mesh_readback for each of h.items in order (each {geometry, parts}), in one request.
  // Answers each item's answer ({error} for a failed one) with the count of its arrays, and the
  // arrays of all answers back to back in item order; the items after the first failed one are
  // not read.
  mesh_readback_list(h) {
    const results = [];
    const out = [];
    for (const item of h.items) {
      const answer = answerOrError(() => OPS.mesh_readback(item));
      if (answer.error !== undefined) {
        results.push({ error: answer.error });
        break;
      }
      results.push({ ...answer.result, array_count: answer.arrays.length });
      out.push(...answer.arrays);
    }
    return { result: { results }, arrays: out };
  },

  // Replaces the geometry of objects at the given positions among the model's geometry
  // components (ascending, each {index, geometry, remove_key}) and keeps every object in its
  // place: the geometry components from the first position on are taken out and added again in
  // order with their own attributes (ids included), a replaced one with the new geometry and
  // without the user string remove_key. Lights are left as they are. Answers the geometry
  // components' ids in model order afterwards.
  model_replace_objects(h) {
    const table = get(h.model).objects();
    const positions = geometryPositions(table);
    const first = h.replacements.length ? h.replacements[0].index : positions.length;
    const byIndex = new Map(h.replacements.map((r) => [r.index, r]));
    const kept = [];
    // Copies of the geometry are taken first: a removed object's own geometry goes with it.
    for (let i = first; i < positions.length; i++) {
      const entry = table.get(positions[i]);
      const geometry = entry.geometry();
      kept.push([i, geometry.duplicate(), entry.attributes()]);
      geometry.delete();
      entry.delete();
    }
    for (const [, , attributes] of kept) table.delete(attributes.id);
    for (const [i, geometry, attributes] of kept) {
      const r = byIndex.get(i);
      if (r !== undefined) {
        attributes.setUserString(r.remove_key, '');
        table.add(get(r.geometry), attributes);
      } else {
        table.add(geometry, attributes);
      }
      geometry.delete();
      attributes.delete();
    }
    const ids = [];
    for (const i of geometryPositions(table)) {
      const entry = table.get(i);
      const attributes = entry.attributes();
      ids.push(attributes.id);
      attributes.delete();
      entry.delete();
    }
    return { result: { ids } };
  },

  // The model's geometry bounding box, then each geometry component's (6 doubles: min, max)
  // with a validity byte per box, model first. Lights are no geometry components and take no
  // part in the model's box.
  model_bounding_boxes(h) {
    const table = get(h.model).objects();
    const positions = geometryPositions(table);
    const boxes = new Float64Array(6 * (positions.length + 1));
    const valid = new Uint8Array(positions.length + 1);
    const put = (k, box) => {
      boxes.set([...box.min, ...box.max], 6 * k);
      valid[k] = box.isValid ? 1 : 0;
      box.delete();
    };
    put(0, table.getBoundingBox());
    for (const [k, i] of positions.entries()) {
      const entry = table.get(i);
      const geometry = entry.geometry();
      put(k + 1, geometry.getBoundingBox());
      geometry.delete();
      entry.delete();
    }
    return { result: null, arrays: [boxes, valid] };
  },
};

// The answer of call(), or {error} with the message of what it threw, for the requests that
// answer each of their items; a trap is not caught (the module cannot be trusted after one).
function answerOrError(call) {
  try {
    return call();
  } catch (e) {
    if (e instanceof WebAssembly.RuntimeError) throw e;
    return { error: e && e.message ? e.message : String(e) };
  }
}

// Each of h.items with its own arrays: the next item.array_count of them, taken in order.
function* itemsWithOwnArrays(h, arrays) {
  let next = 0;
  for (const item of h.items) {
    yield [item, arrays.slice(next, next + item.array_count)];
    next += item.array_count;
  }
}

// Frames are read and written with blocking calls on the standard descriptors: each array is
// read straight into its typed array, so a large mesh costs no extra copy and no per-chunk
// events.
function readExact(target) {
  let offset = 0;
  while (offset < target.length) {
    let n;
    try {
      n = fs.readSync(0, target, offset, target.length - offset, null);
    } catch (e) {
      if (e.code === 'EAGAIN') continue;
      if (e.code === 'EOF') return false;
      throw e;
    }
    if (n === 0) return false;
    offset += n;
  }
  return true;
}

function writeAll(bytes) {
  let offset = 0;
  while (offset < bytes.length) {
    try {
      offset += fs.writeSync(1, bytes, offset, bytes.length - offset);
    } catch (e) {
      if (e.code !== 'EAGAIN') throw e;
    }
  }
}

function send(reply) {
  const arrays = reply.arrays ?? [];
  const header = { ...reply };
  delete header.arrays;
  header.arrays = arrays.map((a) => {
    const dtype = Object.keys(DTYPES).find((k) => a instanceof DTYPES[k]) ?? 'u8';
    return [dtype, a.length];
  });
  const json = Buffer.from(JSON.stringify(header), 'utf8');
  const prefix = Buffer.alloc(4);
  prefix.writeUInt32LE(json.length, 0);
  writeAll(prefix);
  writeAll(json);
  for (const a of arrays) writeAll(bytesOf(a));
}

function handle(header, arrays) {
  const op = OPS[header.op];
  if (!op) return { error: `unknown operation ${header.op}` };
  try {
    return op(header, arrays);
  } catch (e) {
    if (e instanceof WebAssembly.RuntimeError) {
      // The module's state cannot be trusted after a trap: end, so the caller reports it.
      process.stderr.write(`WebAssembly trap in ${header.op}: ${e.message}\n`);
      process.exit(70);
    }
    return { error: e && e.message ? e.message : String(e) };
  }
}

function serve() {
  const prefix = Buffer.alloc(4);
  for (;;) {
    if (!readExact(prefix)) return;
    const json = Buffer.alloc(prefix.readUInt32LE(0));
    if (!readExact(json)) return;
    const header = JSON.parse(json.toString('utf8'));
    const arrays = [];
    for (const [dtype, count] of header.arrays ?? []) {
      const array = new DTYPES[dtype](count);
      if (!readExact(bytesOf(array))) return;
      arrays.push(array);
    }
    send(handle(header, arrays));
  }
}

async function main() {
  rh = await rhino3dmFactory();
  serve();
  process.exit(0);
}

main().catch((e) => {
  process.stderr.write(`3DM bridge start failed: ${e && e.message ? e.message : e}\n`);
  process.exit(71);
});
