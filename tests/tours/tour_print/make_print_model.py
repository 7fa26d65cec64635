"""Writes a tiny stand-in for the frame-description model: input [1, 3, 224, 224]
float, first output [1, T, C] float. Patches of 16 x 16 are embedded by a fixed
random convolution; token 0 is a large constant, so a print that counted it
would be dominated by it.

usage: make_print_model.py OUT.onnx [TOKENS CHANNELS [CLASS]]   (default 197 384 1000)
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

out = sys.argv[1]
tokens = int(sys.argv[2]) if len(sys.argv) > 2 else 197
channels = int(sys.argv[3]) if len(sys.argv) > 3 else 384
rng = np.random.default_rng(7)

nodes, inits = [], []
if tokens > 1:
    side = int(round((tokens - 1) ** 0.5))
    assert side * side == tokens - 1
    patch = 224 // side
    w = rng.standard_normal((channels, 3, patch, patch)).astype(np.float32) / patch
    inits.append(numpy_helper.from_array(w, "w"))
    inits.append(numpy_helper.from_array(np.array([1, channels, side * side], np.int64), "shape"))
    nodes += [
        helper.make_node("Conv", ["image", "w"], ["conv"], strides=[patch, patch]),
        helper.make_node("Relu", ["conv"], ["relu"]),
        helper.make_node("Reshape", ["relu", "shape"], ["flat"]),
        helper.make_node("Transpose", ["flat"], ["patches"], perm=[0, 2, 1]),
    ]
magnitude = float(sys.argv[4]) if len(sys.argv) > 4 else 1000.0
cls = np.full((1, 1, channels), magnitude, np.float32)
cls[0, 0, ::2] = -magnitude
inits.append(numpy_helper.from_array(cls, "cls"))
if tokens > 1:
    nodes.append(helper.make_node("Concat", ["cls", "patches"], ["tokens"], axis=1))
else:
    # Keep the image input used so the graph stays valid.
    nodes += [
        helper.make_node("ReduceMean", ["image"], ["mean"], axes=[1, 2, 3], keepdims=0),
        helper.make_node("Mul", ["mean", "cls"], ["tokens"]),
    ]

graph = helper.make_graph(
    nodes, "print",
    [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, 224, 224])],
    [helper.make_tensor_value_info("tokens", TensorProto.FLOAT, [1, tokens, channels])],
    inits)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
model.ir_version = 8
onnx.checker.check_model(model)
onnx.save(model, out)
