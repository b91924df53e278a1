'use strict';
// Pins the behaviours of the pinned 3DM library that the bridge and the C++ side work around.
// A new library version that changes one of them fails here first.

const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const rhino3dm = require(path.join(__dirname, '..', 'node_modules', 'rhino3dm'));

let rh;
test.before(async () => {
  rh = await rhino3dm();
});

function triangle() {
  const mesh = new rh.Mesh();
  mesh.vertices().add(0, 0, 0);
  mesh.vertices().add(1, 0, 0);
  mesh.vertices().add(0, 1, 0);
  mesh.faces().addTriFace(0, 1, 2);
  return mesh;
}

test('normals().add re-unitizes; set keeps the vector as given', () => {
  const mesh = triangle();
  mesh.normals().add(0, 0, 2);
  assert.deepStrictEqual(mesh.normals().get(0), [0, 0, 1]);
  mesh.normals().set(0, [0, 0, 2]);
  assert.deepStrictEqual(mesh.normals().get(0), [0, 0, 2]);
});

function texture(file, type) {
  const t = new rh.Texture();
  t.fileName = file;
  t.textureType = type;
  return t;
}

test('texture types: set as numbers, looked up by enum objects', () => {
  assert.strictEqual(rh.TextureType.Bitmap.value, 1);
  assert.strictEqual(rh.TextureType.PBR_Specular.value, 14);
  assert.strictEqual(rh.TextureType.Emap.value, 86);
  const material = new rh.Material();
  material.setTexture(texture('sky.png', 86));
  // A number finds the first texture whatever its type.
  assert.strictEqual(material.getTexture(14).fileName, 'sky.png');
  assert.strictEqual(material.getTexture(rh.TextureType.PBR_Specular), null);
  material.setTexture(texture('spec.png', 14));
  assert.strictEqual(material.getTexture(rh.TextureType.PBR_Specular).fileName, 'spec.png');
  assert.strictEqual(material.getTexture(rh.TextureType.Emap).fileName, 'sky.png');
  // An enum object given as the type is not stored as that type.
  const other = new rh.Material();
  other.setTexture(texture('x.png', rh.TextureType.PBR_Specular));
  assert.strictEqual(other.getTexture(rh.TextureType.PBR_Specular), null);
});

test('PBR fields of a material that is not physically based trap', () => {
  const material = new rh.Material();
  const pbr = material.physicallyBased();
  assert.throws(() => pbr.specular, WebAssembly.RuntimeError);
});

test('an absent user string reads as the empty string', () => {
  const attributes = new rh.ObjectAttributes();
  assert.strictEqual(attributes.getUserString('KZ.Missing'), '');
  attributes.setUserString('KZ.Empty', '');
  assert.strictEqual(attributes.getUserString('KZ.Empty'), '');
});

test('-0.0 and +0.0 stay apart only when compared by their bits', () => {
  const mesh = triangle();
  mesh.vertices().useDoublePrecisionVertices = true;
  mesh.vertices().add(-0.0, 0, 0);
  const x = mesh.vertices().get(3)[0];
  assert.ok(x === 0);
  assert.ok(Object.is(x, -0));
});

test('NURBS control points are set and read as weighted values (x·w, y·w, z·w, w)', () => {
  const curve = new rh.NurbsCurve(3, true, 2, 2);
  curve.points().set(0, [0, 0, 0, 1]);
  curve.points().set(1, [2, 0, 0, 2]);
  curve.knots().set(0, 0);
  curve.knots().set(1, 1);
  assert.ok(curve.isValid);
  // The second point lies at x = 1 with weight 2: halfway the curve is at 2/3.
  assert.ok(Math.abs(curve.pointAt(0.5)[0] - 2 / 3) < 1e-15);
  assert.deepStrictEqual(curve.points().get(1), [2, 0, 0, 2]);
  // The library keeps count + order - 2 knots.
  assert.strictEqual(new rh.NurbsCurve(3, false, 4, 6).knots().count, 8);
});

test('model objects read back as their own geometry classes, colours as set', () => {
  const model = new rh.File3dm();
  const attributes = new rh.ObjectAttributes();
  attributes.objectColor = { r: 1, g: 2, b: 3, a: 255 };
  attributes.colorSource = rh.ObjectColorSource.ColorFromObject;
  model.objects().add(new rh.PolylineCurve([[0, 0, 0], [1, 0, 0]]), attributes);
  model.objects().add(rh.NurbsSurface.create(3, false, 2, 2, 2, 2), attributes);
  const options = new rh.File3dmWriteOptions();
  options.version = 8;
  const back = rh.File3dm.fromByteArray(model.toByteArrayOptions(options));
  const first = back.objects().get(0);
  assert.ok(first.geometry() instanceof rh.PolylineCurve);
  assert.ok(back.objects().get(1).geometry() instanceof rh.NurbsSurface);
  assert.deepStrictEqual(first.attributes().objectColor, { r: 1, g: 2, b: 3, a: 255 });
  const source = first.attributes().colorSource;
  assert.strictEqual(source.value, rh.ObjectColorSource.ColorFromObject.value);
});
