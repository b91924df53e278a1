'use strict';
// Test fixture maker.
//   node fixture.js mesh-first in.3dm out.3dm: a copy of a model whose object table starts with
//     a small mesh (a model that other tools have assembled further);
//   node fixture.js appearance out.3dm: a model for the appearance writer: two meshes (the
//     second flat in x), a box B-rep, and materials "glossy" (shine 255), "matte" (0), "half"
//     (127.5) and "sky" (with an environment texture);
//   node fixture.js skeleton out.3dm: a skeleton for the mesh writer's assemble mode: objects
//     0 "ring" (placeholder mesh far away, layer "Metal", material "gold", a user string of its
//     own), 1 "frame" (a box B-rep, no mark), 2 "stone" (placeholder), 3 "odd" (the mark in
//     lower case), 4 "spare" (placeholder no part fills);
//   node fixture.js skeleton out.3dm light: the same skeleton with a point light "lamp" (far
//     from every object, carrying the placeholder mark) added between objects 1 and 2;
//   node fixture.js meshes out.3dm N T: N meshes of T triangles each (a grid strip), for the
//     benchmarks.

const fs = require('fs');
const path = require('path');
const rhino3dm = require(path.join(__dirname, '..', 'node_modules', 'rhino3dm', 'wasm64', 'rhino3dm.js'));

function triangle(rh, points) {
  const mesh = new rh.Mesh();
  mesh.vertices().useDoublePrecisionVertices = true;
  for (const p of points) mesh.vertices().add(p[0], p[1], p[2]);
  mesh.faces().addTriFace(0, 1, 2);
  return mesh;
}

function appearanceModel(rh, output) {
  const model = new rh.File3dm();
  model.settings().modelUnitSystem = rh.UnitSystem.Millimeters;
  model.objects().add(triangle(rh, [[0.5, 0.25, 0], [2, 0, 1], [0, 3.5, 2]]), new rh.ObjectAttributes());
  model.objects().add(triangle(rh, [[1, 0, 0], [1, 2, 0], [1, 0, 3]]), new rh.ObjectAttributes());
  const box = rh.Brep.createFromBoundingBox(new rh.BoundingBox([0, 0, 0], [1, 1, 1]));
  model.objects().add(box, new rh.ObjectAttributes());
  for (const [name, shine] of [['glossy', 255], ['matte', 0], ['half', 127.5], ['sky', 10]]) {
    const material = new rh.Material();
    material.name = name;
    material.shine = shine;
    if (name === 'sky') {
      const texture = new rh.Texture();
      texture.fileName = 'sky.png';
      texture.textureType = 86;
      material.setTexture(texture);
    }
    model.materials().add(material);
  }
  fs.writeFileSync(output, model.toByteArray());
}

function skeletonModel(rh, output, withLight) {
  const model = new rh.File3dm();
  model.settings().modelUnitSystem = rh.UnitSystem.Meters;
  for (const name of ['Default', 'Metal']) {
    const layer = new rh.Layer();
    layer.name = name;
    model.layers().add(layer);
  }
  const gold = new rh.Material();
  gold.name = 'gold';
  model.materials().add(gold);
  const mark = 'KZ_NATIVE_PLACEHOLDER_V1';
  const objects = [
    ['ring', mark, 1],
    ['frame', null, 0],
    ['stone', mark, 0],
    ['odd', mark.toLowerCase(), 0],
    ['spare', mark, 0],
  ];
  objects.forEach(([name, value, layer], i) => {
    const attributes = new rh.ObjectAttributes();
    attributes.name = name;
    attributes.layerIndex = layer;
    if (name === 'ring') {
      attributes.materialIndex = 0;
      attributes.materialSource = rh.ObjectMaterialSource.MaterialFromObject;
      attributes.setUserString('KZ.Part', 'ring');
    }
    if (value !== null) attributes.setUserString('KZ.MeshPlaceholder', value);
    const geometry =
      name === 'frame'
        ? rh.Brep.createFromBoundingBox(new rh.BoundingBox([0, 0, 0], [1, 1, 1]))
        : triangle(rh, [[100 + i, 100, 100], [101 + i, 100, 100], [100 + i, 101, 100]]);
    model.objects().add(geometry, attributes);
    if (withLight && i === 1) {
      const light = new rh.Light();
      light.lightStyle = rh.LightStyle.WorldPoint;
      light.location = [-50, -50, -50];
      const lamp = new rh.ObjectAttributes();
      lamp.name = 'lamp';
      lamp.setUserString('KZ.MeshPlaceholder', mark);
      model.objects().add(light, lamp);
    }
  });
  fs.writeFileSync(output, model.toByteArray());
}

function meshesModel(rh, output, count, triangles) {
  const model = new rh.File3dm();
  const columns = Math.ceil(triangles / 2);
  for (let m = 0; m < count; m++) {
    const mesh = new rh.Mesh();
    for (let i = 0; i <= columns; i++) {
      mesh.vertices().add(m * 10 + i * 0.01, 0, 0);
      mesh.vertices().add(m * 10 + i * 0.01, 1, 0.5);
    }
    for (let i = 0; i < columns; i++) {
      mesh.faces().addTriFace(2 * i, 2 * i + 2, 2 * i + 1);
      mesh.faces().addTriFace(2 * i + 1, 2 * i + 2, 2 * i + 3);
    }
    model.objects().add(mesh, new rh.ObjectAttributes());
    mesh.delete();
  }
  fs.writeFileSync(output, model.toByteArray());
}

async function main() {
  const [mode, input, output] = process.argv.slice(2);
  const rh = await rhino3dm();
  if (mode === 'appearance') return appearanceModel(rh, input);
  if (mode === 'skeleton') return skeletonModel(rh, input, output === 'light');
  if (mode === 'meshes') return meshesModel(rh, input, Number(output), Number(process.argv[5]));
  const source = rh.File3dm.fromByteArray(new Uint8Array(fs.readFileSync(input)));
  const model = new rh.File3dm();
  const mesh = new rh.Mesh();
  mesh.vertices().add(0, 0, 0);
  mesh.vertices().add(1, 0, 0);
  mesh.vertices().add(0, 1, 0);
  mesh.faces().addTriFace(0, 1, 2);
  model.objects().add(mesh, new rh.ObjectAttributes());
  for (let i = 0; i < source.objects().count; i++) {
    const o = source.objects().get(i);
    model.objects().add(o.geometry(), o.attributes());
  }
  fs.writeFileSync(output, model.toByteArray());
}

main().catch((e) => {
  process.stderr.write(`fixture: ${e && e.message ? e.message : e}\n`);
  process.exit(1);
});
