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
const rhino3dmFactory = require('rhino3dm');

const DTYPES = {
  u8: Uint8Array,
  i32: Int32Array,
  u32: Uint32Array,
  f32: Float32Array,
  f64: Float64Array,
};

let rh = null;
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

function bytesOf(typed) {
  return Buffer.from(typed.buffer, typed.byteOffset, typed.byteLength);
}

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
    const index = get(h.model).layers().add(layer);
    layer.delete();
    return { result: { index } };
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
    for (const [key, value] of h.user_strings ?? []) attributes.setUserString(key, value);
    const id = get(h.model).objects().add(get(h.geometry), attributes);
    attributes.delete();
    return { result: { id } };
  },

  model_write(h) {
    const options = new rh.File3dmWriteOptions();
    options.version = h.version;
    const bytes = get(h.model).toByteArrayOptions(options);
    return { result: null, arrays: [bytes] };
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

  // The model-geometry objects in model order: kind and geometry handle of each.
  model_objects(h) {
    const table = get(h.model).objects();
    const objects = [];
    for (let i = 0; i < table.count; i++) {
      const entry = table.get(i);
      const geometry = entry.geometry();
      const attributes = entry.attributes();
      objects.push({
        object_type: geometry.objectType.value,
        geometry: keep(geometry),
        name: attributes.name,
        layer: attributes.layerIndex,
        user_strings: attributes.getUserStrings(),
      });
      attributes.delete();
      entry.delete();
    }
    return { result: { objects } };
  },
};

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
