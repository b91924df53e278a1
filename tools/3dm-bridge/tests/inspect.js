'use strict';
// Test verifier: reads a .3dm file with the pinned 3DM library and prints what it holds as one
// JSON document, for the tests to compare with what the writers promised. It shares no code
// with bridge.js, so a fault there cannot hide itself here.
//
// Usage: node inspect.js file.3dm

const fs = require('fs');
const path = require('path');
const crypto = require('crypto');
const rhino3dm = require(path.join(__dirname, '..', 'node_modules', 'rhino3dm', 'wasm64', 'rhino3dm.js'));

function sha256(typed) {
  return crypto
    .createHash('sha256')
    .update(Buffer.from(typed.buffer, typed.byteOffset, typed.byteLength))
    .digest('hex');
}

function enumName(enumeration, value) {
  const v = value && value.value !== undefined ? value.value : value;
  return Object.keys(enumeration).find((k) => enumeration[k] && enumeration[k].value === v) ?? v;
}

function meshInfo(mesh) {
  const vertices = mesh.vertices();
  const faces = mesh.faces();
  const normals = mesh.normals();
  const v = new Float32Array(vertices.count * 3);
  const dv = new Float64Array(vertices.count * 3);
  vertices.useDoublePrecisionVertices = true;
  for (let i = 0; i < vertices.count; i++) dv.set(vertices.get(i), 3 * i);
  vertices.useDoublePrecisionVertices = false;
  for (let i = 0; i < vertices.count; i++) v.set(vertices.get(i), 3 * i);
  const f = new Int32Array(faces.count * 4);
  for (let i = 0; i < faces.count; i++) f.set(faces.get(i), 4 * i);
  const n = new Float32Array(normals.count * 3);
  for (let i = 0; i < normals.count; i++) n.set(normals.get(i), 3 * i);
  const tc = mesh.textureCoordinates();
  const uv = new Float32Array(tc.count * 2);
  for (let i = 0; i < tc.count; i++) uv.set(tc.get(i), 2 * i);
  return {
    vertices: vertices.count,
    faces: faces.count,
    normals: normals.count,
    texture_coordinates: tc.count,
    uv: tc.count <= 16 ? Array.from(uv) : null,
    sha256_uv: sha256(uv),
    sha256_v: sha256(v),
    sha256_f: sha256(f),
    sha256_n: sha256(n),
    sha256_dv: sha256(dv),
  };
}

// Signed volume by fans of each loop's vertices about vertex 0, a reversed face counting
// negatively: an independent reading of the same solid.
function brepVolume(brep) {
  const vertices = brep.vertices();
  if (vertices.count === 0) return 0;
  const o = vertices.get(0).location;
  const p = (i) => {
    const q = vertices.get(i).location;
    return [q[0] - o[0], q[1] - o[1], q[2] - o[2]];
  };
  let volume = 0;
  const faces = brep.faces();
  for (let fi = 0; fi < faces.count; fi++) {
    const face = faces.get(fi);
    const sign = face.orientationIsReversed ? -1 : 1;
    for (let li = 0; li < face.loops.count; li++) {
      const trims = face.loops.get(li).trims;
      const points = [];
      for (let ti = 0; ti < trims.count; ti++) points.push(p(trims.get(ti).startVertexIndex));
      for (let k = 2; k < points.length; k++) {
        const [a, b, c] = [points[0], points[k - 1], points[k]];
        const cross = [
          b[1] * c[2] - b[2] * c[1],
          b[2] * c[0] - b[0] * c[2],
          b[0] * c[1] - b[1] * c[0],
        ];
        volume += (sign * (a[0] * cross[0] + a[1] * cross[1] + a[2] * cross[2])) / 6;
      }
    }
  }
  return volume;
}

function brepInfo(brep) {
  const faces = brep.faces();
  let loops = 0;
  for (let i = 0; i < faces.count; i++) loops += faces.get(i).loops.count;
  const [valid] = brep.isValidWithLog;
  return {
    faces: faces.count,
    loops,
    edges: brep.edges().count,
    vertices: brep.vertices().count,
    valid,
    solid: brep.isSolid,
    volume: brepVolume(brep),
  };
}

// Texture types: looked up by the library's enum objects (a plain number finds the first
// texture of any type).
let rhinoModule;
let TEXTURE_PBR_SPECULAR;
let TEXTURE_ENVIRONMENT;

// Curves and surfaces as their control structure and a point on each, read by the library.
function curveInfo(geometry) {
  if (geometry instanceof rhinoModule.PolylineCurve) {
    return { polyline: true, points: geometry.pointCount, closed: geometry.isClosed };
  }
  const nurbs = geometry.toNurbsCurve();
  const domain = nurbs.domain;
  return {
    polyline: false,
    degree: nurbs.degree,
    points: nurbs.points().count,
    rational: nurbs.isRational,
    start: nurbs.pointAt(domain[0]),
  };
}

function surfaceInfo(geometry) {
  const nurbs = geometry.toNurbsSurface();
  return {
    degree: [nurbs.degree(0), nurbs.degree(1)],
    points: [nurbs.points().countU, nurbs.points().countV],
    rational: nurbs.isRational,
  };
}

function colorOf(attributes, rh) {
  if (attributes.colorSource.value !== rh.ObjectColorSource.ColorFromObject.value) return null;
  const c = attributes.objectColor;
  return [c.r, c.g, c.b];
}

function materialInfo(m) {
  const pbr = m.physicallyBased();
  const d = m.diffuseColor;
  const info = {
    name: m.name,
    shine: m.shine,
    transparency: m.transparency,
    diffuse: [d.r, d.g, d.b],
    is_pbr: pbr.supported,
  };
  if (pbr.supported) {
    info.pbr_specular = pbr.specular;
    info.pbr_roughness = pbr.roughness;
  }
  const specular = m.getTexture(TEXTURE_PBR_SPECULAR);
  info.specular_texture = specular ? specular.fileName : null;
  const environment = m.getTexture(TEXTURE_ENVIRONMENT);
  info.environment_texture = environment ? environment.fileName : null;
  const bitmap = m.getBitmapTexture();
  info.bitmap_texture = bitmap ? bitmap.fileName : null;
  const bump = m.getBumpTexture();
  info.bump_texture = bump ? bump.fileName : null;
  return info;
}

async function main() {
  const file = process.argv[2];
  const rh = await rhino3dm();
  rhinoModule = rh;
  TEXTURE_PBR_SPECULAR = rh.TextureType.PBR_Specular;
  TEXTURE_ENVIRONMENT = rh.TextureType.Emap;
  const model = rh.File3dm.fromByteArray(new Uint8Array(fs.readFileSync(file)));
  if (!model) throw new Error(`cannot read ${file}`);
  const settings = model.settings();
  const layers = [];
  const layerColors = [];
  for (let i = 0; i < model.layers().count; i++) {
    const layer = model.layers().get(i);
    layers.push(layer.name);
    layerColors.push([layer.color.r, layer.color.g, layer.color.b]);
  }
  const objects = [];
  const table = model.objects();
  for (let i = 0; i < table.count; i++) {
    const entry = table.get(i);
    const geometry = entry.geometry();
    const attributes = entry.attributes();
    const kind = enumName(rh.ObjectType, geometry.objectType);
    const object = {
      kind,
      name: attributes.name,
      layer: attributes.layerIndex,
      user_strings: Object.fromEntries(attributes.getUserStrings()),
      material_index: attributes.materialIndex,
      color: colorOf(attributes, rh),
    };
    if (kind === 'Mesh') object.mesh = meshInfo(geometry);
    if (kind === 'Brep') object.brep = brepInfo(geometry);
    if (kind === 'Curve') object.curve = curveInfo(geometry);
    if (kind === 'Surface') object.surface = surfaceInfo(geometry);
    if (kind === 'Light') {
      object.light = { style: enumName(rh.LightStyle, geometry.lightStyle), location: geometry.location };
    }
    objects.push(object);
  }
  const materials = [];
  for (let i = 0; i < model.materials().count; i++)
    materials.push(materialInfo(model.materials().get(i)));
  process.stdout.write(
    `${JSON.stringify({
      version: model.archiveVersion,
      units: enumName(rh.UnitSystem, settings.modelUnitSystem),
      tolerance: settings.modelAbsoluteTolerance,
      layers,
      layer_colors: layerColors,
      objects,
      materials,
    })}\n`,
  );
}

main().catch((e) => {
  process.stderr.write(`inspect: ${e && e.message ? e.message : e}\n`);
  process.exit(1);
});
